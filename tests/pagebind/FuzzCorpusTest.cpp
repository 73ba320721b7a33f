// The seed corpora of the page binding fuzz targets, replayed through the
// targets' own entries in the normal build: one test per corpus file.
#include "fuzz/PagebindFuzzEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The target is both the name of the corpus folder and the key that picks the entry to run.
struct CorpusFile {
    std::string target;
    std::string path;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of CorpusFile. A
// failure then names the file instead of dumping bytes.
void PrintTo(const CorpusFile& file, std::ostream* os)
{
    *os << file.target << "/" << QFileInfo(QString::fromStdString(file.path)).fileName().toStdString();
}

// This runs when the tests are registered, before any of them starts. A folder that is absent
// gives no files and no error, so its cases just do not appear. Sorting by name keeps the order
// stable.
std::vector<CorpusFile> corpus()
{
    std::vector<CorpusFile> files;
    for (const char* target : { "hiddenparse", "staticfeeder" }) {
        const QDir dir(QStringLiteral(ULVEK_SOURCE_DIR "/fuzz/corpus/") + QLatin1String(target));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            files.push_back({ target, dir.filePath(name).toStdString() });
    }
    return files;
}

class FuzzCorpus : public ::testing::TestWithParam<CorpusFile> { };

TEST_P(FuzzCorpus, ReplaysClean)
{
    QFile file(QString::fromStdString(GetParam().path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << GetParam().path;
    const QByteArray data = file.readAll();
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    // Whatever is not hiddenparse goes to the static feeder, so a new target in corpus() needs its
    // own branch here.
    if (GetParam().target == "hiddenparse")
        EXPECT_EQ(fuzz::HiddenParseEntry(bytes, size_t(data.size())), 0);
    else
        EXPECT_EQ(fuzz::StaticFeederEntry(bytes, size_t(data.size())), 0);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique. A
// file a-b.txt of hiddenparse becomes hiddenparse_a_b_txt, so a second file a_b.txt there would
// clash with it.
std::string rowName(const ::testing::TestParamInfo<CorpusFile>& info)
{
    std::string name = info.param.target + "_"
        + QFileInfo(QString::fromStdString(info.param.path)).fileName().toStdString();
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have for non-ASCII bytes.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FuzzCorpus, ::testing::ValuesIn(corpus()), rowName);

} // namespace
