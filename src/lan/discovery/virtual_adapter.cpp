#include "lan/discovery/virtual_adapter.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>

namespace tvl::lan {

bool is_virtual_adapter(std::string_view name) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()));
    // The root locale applies no language's special rules (such as the Turkish dotless i).
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    return std::any_of(VIRTUAL_ADAPTER_WORDS.begin(), VIRTUAL_ADAPTER_WORDS.end(),
                       [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

}  // namespace tvl::lan
