/*
 * Handles ipas outside the bytes allocated so far: negative or very large ones go to the hash,
 * others grow the bytes.
 */
#include "document/InSyncMarks.h"

#include <algorithm>

void CInSyncMarks::setOther(int ipa, uint8_t m)
{
    if (ipa < 0 || ipa >= kDenseLimit) {
        if (m != None)
            sparse_.insert(ipa, m);
        else
            sparse_.remove(ipa);
        return;
    }
    // Beyond the bytes: no mark yet, which already reads as None.
    if (m == None)
        return;
    const auto at = size_t(ipa);
    // At least doubles, so ascending ipas rarely reallocate: from 100 bytes, ipa 100 gives 200,
    // ipa 500 gives 501. New bytes are zero, None.
    dense_.resize(std::max(at + 1, std::min(2 * dense_.size(), size_t(kDenseLimit))));
    dense_[at] = m;
}

uint8_t CInSyncMarks::getOther(int ipa) const
{
    if (ipa < 0 || ipa >= kDenseLimit)
        return sparse_.value(ipa, None);
    return None;
}

void CInSyncMarks::Clear()
{
    // Zeroing keeps the length, so marking these ipas again needs no regrowth.
    std::fill(dense_.begin(), dense_.end(), uint8_t(0));
    sparse_.clear();
}
