// Recipe files: any bytes read as a recipe file into a database that holds
// a small template of every kind of parameter (the loader tests' golden
// template, read again for every input) either add a recipe or are refused,
// and a refusal says why.
#include "FuzzSupport.h"

#include "database/FileReaders.h"
#include "database/ParDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CParDatabase db;
    const int loaded = db.ReadTemplate(
        ReaderInput::FromFile(QStringLiteral(ULVEK_SOURCE_DIR "/tests/data/database/golden.qvt")),
        LoadSettings {});
    FUZZ_CHECK(loaded == 0);
    const int recipesBefore = db.GetRecipeCount();
    ReaderInput input;
    input.bytes = fuzz::bytes(data, size);
    input.name = QStringLiteral("fuzz.qvr");
    if (db.ReadRecipeFile(input))
        FUZZ_CHECK(db.GetRecipeCount() >= recipesBefore);
    else
        FUZZ_CHECK(!db.GetLoadMessages().empty() || !db.GetLastSaveError().isEmpty());
    return 0;
}
