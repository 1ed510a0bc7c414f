/*
 * Checks that error_text appends "(os error N)" with the numeric code to errors built from errno,
 * asio's error enum or errc, while asio's end-of-file error keeps its bare description. The
 * expected numbers 98, 101 and 13 are the Linux errno values.
 */
#include "lan/commands/error_text.hpp"

#include <boost/asio/error.hpp>

#include <gtest/gtest.h>

#include <cerrno>

namespace tvl::lan {
namespace {

TEST(ErrorText, SystemErrorsCarryTheirCodeOtherErrorsTheirDescription) {
    EXPECT_EQ(error_text(boost::system::error_code(EADDRINUSE, boost::system::system_category())),
              "Address already in use (os error 98)");
    EXPECT_EQ(error_text(boost::asio::error::make_error_code(boost::asio::error::network_unreachable)),
              "Network is unreachable (os error 101)");
    EXPECT_EQ(error_text(boost::system::errc::make_error_code(boost::system::errc::permission_denied)),
              "Permission denied (os error 13)");
    EXPECT_EQ(error_text(boost::asio::error::make_error_code(boost::asio::error::eof)), "End of file");
}

}  // namespace
}  // namespace tvl::lan
