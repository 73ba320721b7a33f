// CInSyncMarks: the value path's marks by ipa; no mark reads as not in sync,
// and HasMark tells the two apart (a parameter never read nor written has
// none).
// Templates number their parameters densely from 0, and a block read marks
// thousands of them one at a time: a byte per ipa for those, a hash for any
// other.
//
// Threads: none of its own; the value path holds the data mutex around
// every call.
#pragma once

#include <QHash>

#include <cstdint>
#include <vector>

class CInSyncMarks {
public:
    enum : uint8_t {
        None = 0, // no mark: never read nor written since the last clear
        InSync = 1,
        ChangedHere = 2, // not in sync: changed here, not yet on the drive
        NotInSync = 3, // a read failed, or marked so
    };
    // inSync false keeps ChangedHere: a failed read does not undo a change
    // the drive has not seen.
    void Set(int ipa, bool inSync)
    {
        if (ipa >= 0 && size_t(ipa) < dense_.size()) {
            uint8_t& m = dense_[size_t(ipa)];
            if (inSync || m != ChangedHere)
                m = inSync ? uint8_t(InSync) : uint8_t(NotInSync);
        } else if (inSync || getOther(ipa) != ChangedHere) {
            setOther(ipa, inSync ? InSync : NotInSync);
        }
    }
    void SetChangedHere(int ipa)
    {
        if (ipa >= 0 && size_t(ipa) < dense_.size())
            dense_[size_t(ipa)] = ChangedHere;
        else
            setOther(ipa, ChangedHere);
    }
    bool Get(int ipa) const { return mark(ipa) == InSync; }
    bool IsChangedHere(int ipa) const { return mark(ipa) == ChangedHere; }
    bool HasMark(int ipa) const { return mark(ipa) != None; }
    void Clear();

private:
    uint8_t mark(int ipa) const
    {
        if (ipa >= 0 && size_t(ipa) < dense_.size())
            return dense_[size_t(ipa)];
        return getOther(ipa);
    }
    void setOther(int ipa, uint8_t m);
    uint8_t getOther(int ipa) const;

    static constexpr int kDenseLimit = 1 << 20;
    std::vector<uint8_t> dense_;
    QHash<int, uint8_t> sparse_;
};
