// Base64: decoding never reads outside its input; what decodes encodes back
// to text that decodes to the same bytes.
#include "FuzzSupport.h"

#include "platform/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::text(data, size);
    QString error;
    const std::optional<QByteArray> decoded = decodeBase64(text, &error);
    if (decoded) {
        const QString again = encodeBase64(*decoded);
        const std::optional<QByteArray> round = decodeBase64(again);
        FUZZ_CHECK(round && *round == *decoded);
    } else {
        FUZZ_CHECK(!error.isEmpty());
    }
    // Raw bytes always survive a round trip.
    const QByteArray raw = fuzz::bytes(data, size);
    const std::optional<QByteArray> back = decodeBase64(encodeBase64(raw));
    FUZZ_CHECK(back && *back == raw);
    return 0;
}
