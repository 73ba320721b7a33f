// The benchmark's generated page: 200 controls of every kind, each with its
// hidden binding input, bound to parameters of the generated template.
#include "PagebindTestSupport.h"

#include "tests/common/PageGenerator.h"

#include <set>

using namespace pagebind::testing;

TEST(GeneratedPage, EveryControlHasItsBinding)
{
    LoadedPage page;
    page.loadBytes(ulvek::testing::generatePage({ 200, 10000 }));
    const CHtmlDocument* d = page.doc();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->GetHiddenNum(), 201); // the page settings and one per control
    std::set<int> kinds;
    std::set<int> ipas;
    int bound = 0;
    for (int i = 0; i < d->GetElementNum(); ++i) {
        const CHtmlElement* e = d->GetElement(i);
        if (e->GetCtrlType() == HTML_CTRL_TITLE)
            continue;
        kinds.insert(e->GetCtrlType());
        const CHtmlHidden* h = d->GetHiddenElement(e->GetName());
        ASSERT_NE(h, nullptr) << e->GetName().toStdString();
        CDataElement binding;
        CHiddenParse(&binding, h->GetValue());
        EXPECT_GE(binding.index, 1);
        EXPECT_LE(binding.index, 10000);
        EXPECT_NE(binding.bit, CDataElement::kRefusedBit);
        ipas.insert(binding.index);
        ++bound;
    }
    EXPECT_EQ(bound, 200 + 28); // each of the 28 radio groups has two radios
    EXPECT_EQ(ipas.size(), 200u);
    EXPECT_EQ(kinds,
        (std::set<int> { HTML_CTRL_INPUTTEXT, HTML_CTRL_BUTTON, HTML_CTRL_CHECKBOX, HTML_CTRL_SELECT,
            HTML_CTRL_RADIO, HTML_CTRL_IMAGE, HTML_CTRL_PRE }));
    CDataElement settings;
    CHiddenParse(&settings, d->GetHiddenElement("GENERALVALUE")->GetValue());
    EXPECT_EQ(settings.refreshTime, 500);
    EXPECT_EQ(settings.refreshCount, 4);
}
