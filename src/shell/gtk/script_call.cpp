#include "shell/gtk/script_call.hpp"

namespace tvl::shell::gtk {

std::string call_script(std::string_view function_source, const nlohmann::json& argument) {
    // The source's last line may be a comment, so the closing parenthesis goes on a line of its own.
    std::string script = "(";
    script.append(function_source);
    script.append("\n)(");
    script.append(argument.dump(-1, ' ', true));
    script.append(");\n");
    return script;
}

}  // namespace tvl::shell::gtk
