#include "shell/gtk/script_call.hpp"

namespace tvl::shell::gtk {

std::string call_script_with(std::string_view function_source, std::string_view argument_expression) {
    // The source's last line may be a comment, so the closing parenthesis goes on a line of its own.
    std::string script = "(";
    script.append(function_source);
    script.append("\n)(");
    script.append(argument_expression);
    script.append(");\n");
    return script;
}

std::string call_script(std::string_view function_source, const nlohmann::json& argument) {
    return call_script_with(function_source, argument.dump(-1, ' ', true));
}

}  // namespace tvl::shell::gtk
