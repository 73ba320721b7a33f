// Device templates: any bytes read as a template (preprocessor included, no
// base folder, so no include reaches a file) give a result, and a refusal
// always comes with a message that says why.
#include "FuzzSupport.h"

#include "database/FileReaders.h"
#include "database/ParDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CParDatabase db;
    ReaderInput input;
    input.bytes = fuzz::bytes(data, size);
    input.name = QStringLiteral("fuzz.qvt");
    const int result = db.ReadTemplate(input, LoadSettings {});
    FUZZ_CHECK(result == 0 || !db.GetLoadMessages().empty());
    return 0;
}
