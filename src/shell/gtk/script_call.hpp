#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tvl::shell::gtk {

// A page script that takes its settings: `function_source` is the source of one function expression
// (a page script's .js file, compiled in), called with `argument` written as a JSON literal.
std::string call_script(std::string_view function_source, const nlohmann::json& argument);
// The same, called with a script expression (a name of the script that it goes into).
std::string call_script_with(std::string_view function_source, std::string_view argument_expression);

}  // namespace tvl::shell::gtk
