/*
 * Shows a blocking GTK error dialog, falling back to standard error when GTK cannot start.
 */
#include "shell/message_box.hpp"

#include <gtk/gtk.h>

#include <iostream>
#include <string>

namespace tvl::shell {

void show_error_message_box(std::string_view title, std::string_view message) {
    // gtk_init_check returns false without a display instead of ending the process as gtk_init
    // would.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::cerr << title << ": " << message << std::endl;
        return;
    }
    const std::string text(message);
    const std::string caption(title);
    // The message goes through "%s", so any percent signs in it are shown as text rather than read
    // as format directives.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace tvl::shell
