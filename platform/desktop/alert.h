#pragma once
#include <string>

namespace kiv::platform {

// Shows a modal alert with one confirming button and returns when it is dismissed. Without a
// display the heading and the text go to standard error, one line each.
void showModalAlert(const std::string& heading, const std::string& text);

}  // namespace kiv::platform
