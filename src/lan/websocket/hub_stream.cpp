/*
 * Keeps a handshake answer still to be written, closes the socket ignoring errors, and gives
 * Beast's teardown hook that same close.
 */
#include "lan/websocket/hub_stream.hpp"

namespace tvl::lan {

void HubStream::begin_answer(std::string answer) {
    answer_ = std::move(answer);
    answer_written_ = false;
}

void HubStream::close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void teardown(boost::beast::role_type, HubStream& stream, boost::system::error_code& error) {
    stream.close();
    // Close errors are ignored, so teardown always reports success.
    error = {};
}

}  // namespace tvl::lan
