#include "diagnostics/catalogue.h"

#include <string_view>

namespace halvora {

namespace {

constexpr bool codes_unique_and_ascending() {
    for (size_t i = 1; i < std::size(kCheckCatalogue); ++i)
        if (kCheckCatalogue[i].code <= kCheckCatalogue[i - 1].code) return false;
    return true;
}

constexpr bool failures_have_severity() {
    for (const CatalogueEntry& e : kCheckCatalogue)
        if (e.failure_severity > severity_terminal) return false;
    return true;
}

}  // namespace

// Lookups stop at the first match: a repeated code would be silently shadowed.
static_assert(codes_unique_and_ascending());
static_assert(failures_have_severity());
static_assert(catalogue_unrepairable(4) && catalogue_unrepairable(14) && catalogue_unrepairable(41));
static_assert(!catalogue_unrepairable(31) && !catalogue_unrepairable(-1));
// The apostrophe of check 7 is the single Windows-1252 byte, not a UTF-8 sequence.
static_assert(kCheckCatalogue[5].code == 7);
static_assert(std::string_view(kCheckCatalogue[5].failure_message).substr(25, 4) == "it\x92s");

}  // namespace halvora
