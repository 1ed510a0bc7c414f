#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace tvl::lan {

// The text of an error as log lines and command answers show it: "{message} (os error {code})" for an
// operating-system error, the error's own description for any other.
std::string error_text(const boost::system::error_code& error);

}  // namespace tvl::lan
