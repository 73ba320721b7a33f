// The page binding library's fuzz entries, shared by the libFuzzer targets
// and by the test that replays their corpora in the normal build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// A binding text parsed, then the whole value path of one bound control on a
// one-element page. The first byte picks the control kind; the rest is the
// binding text, the control's text and the host's text, split at NULs.
int HiddenParseEntry(const uint8_t* data, size_t size);

// Raw bytes through the static feeder, the scan and every wrapper's reads;
// the page's snapshot must load to the same model.
int StaticFeederEntry(const uint8_t* data, size_t size);

} // namespace fuzz
