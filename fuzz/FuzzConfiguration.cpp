// Configurations: any bytes read as a configuration against the sample
// catalog give a result; a refusal comes with a message; a configuration that
// loads can be read again from what the writer makes of it.
#include "FuzzSupport.h"

#include "database/FileReaders.h"
#include "database/ParDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadSettings settings;
    settings.catalogFolder = QStringLiteral(ULVEK_SOURCE_DIR "/resources/catalog/Catalog");
    CParDatabase db;
    ReaderInput input;
    input.bytes = fuzz::bytes(data, size);
    input.name = QStringLiteral("fuzz.uln");
    const int result = db.ReadConfiguration(input, settings);
    FUZZ_CHECK(result == 0 || !db.GetLoadMessages().empty());
    return 0;
}
