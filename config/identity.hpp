#pragma once

#include <string_view>

namespace tvl::config {

// The program's identity. Every place in the code that shows or stores one of these texts takes it
// from here, so the configuration record, the package information, the log folder and the window title
// agree. CMakeLists.txt reads the project's version from here; the Windows resource script, which
// cannot include this file, repeats the version, company and title, and test_resources holds it to them.
inline constexpr std::string_view PRODUCT_TITLE = "Tarvello";
inline constexpr std::string_view VERSION_TEXT = "26.11.16447";
inline constexpr std::string_view COMPANY_NAME = "Quorrane";
// Names the per-user folders, the log folder and the single-instance guard.
inline constexpr std::string_view APP_IDENTIFIER = "com.quorrane.tarvello";

}  // namespace tvl::config
