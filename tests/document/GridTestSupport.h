// Fixture of the grid data and menu tests: the grid test template loaded into
// a database, the drive component offline on top of it, and recording hosts.
#pragma once

#include "database/ParDatabase.h"
#include "document/DocComm.h"
#include "document/DocMenus.h"
#include "document/GridData.h"

#include "../common/TestSupport.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace gridtest {

inline QString templatePath()
{
    return testDataPath(QStringLiteral("document/grid/grid.qvt"));
}

struct Hint {
    int code;
    ViewHintData data;
};

// The document's side of the drive component: value lists from the grid
// component, hints recorded.
class CommHost : public IDocCommHost {
public:
    void UpdateAllViews(int hint, const ViewHintData& data) override { hints.push_back({ hint, data }); }
    const CEnum* GetParEnum(const DBPARS* par) const override
    {
        return grid ? grid->GetParEnum(par) : nullptr;
    }
    int MessageBox(const QString& text, unsigned type) override
    {
        (void)type;
        messages.push_back(text);
        return 1;
    }
    QString Translate(unsigned id, const QString& fallback) const override
    {
        (void)id;
        return fallback;
    }
    const CDocGridData* grid = nullptr;
    std::vector<Hint> hints;
    std::vector<QString> messages;
};

class GridHost : public IDocGridHost {
public:
    void UpdateAllViews(int hint, const ViewHintData& data) override { hints.push_back({ hint, data }); }
    void OnParSelect(int ipa) override { selected.push_back(ipa); }
    std::vector<Hint> hints;
    std::vector<int> selected;
};

// The template loaded, every parameter shown (access level 9, all
// parameters selected), value tables built.
class GridFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.LoadTemplate(templatePath()), 0);
        commHost.grid = &grid;
        ASSERT_TRUE(grid.BuildValueTables());
        db.SetAccessLevel(9);
        db.UpdateMenuVisibility();
        ASSERT_TRUE(db.SelectMenu(0, true));
    }

    // The row of a parameter in the shown list, -1 when not shown.
    int rowOf(int ipa)
    {
        for (int r = 0; r < db.GetParCount(false); ++r) {
            if (db.GetVisibleParAt(r)->ipa == ipa)
                return r;
        }
        return -1;
    }
    std::vector<int> shownIpas()
    {
        std::vector<int> ipas;
        for (int r = 0; r < db.GetParCount(false); ++r)
            ipas.push_back(db.GetVisibleParAt(r)->ipa);
        return ipas;
    }

    CParDatabase db;
    CommHost commHost;
    CDocComm comm { db, commHost };
    GridHost host;
    CDocGridData grid { db, comm, host };
};

} // namespace gridtest
