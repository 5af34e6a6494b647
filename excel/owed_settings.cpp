/*
 * Keeps a short list of settings still to be put back, one entry for each DISPID with its latest
 * value, until SendOnce gets them taken.
 */
#include "excel/owed_settings.h"

#include "excel/calls.h"

namespace xl {

void OwedSettings::PutBackResult(DISPID setting, bool value, HRESULT hr) noexcept {
    Forget(setting);
    if (!LeftUndone(hr) || count_ == owed_.size()) return;
    owed_[count_++] = {setting, value};
}

void OwedSettings::Forget(DISPID setting) noexcept {
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i)
        if (owed_[i].id != setting) owed_[kept++] = owed_[i];
    count_ = kept;
}

void OwedSettings::SendOnce(IDispatch* application) noexcept {
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
        const Setting setting = owed_[i];
        // Refused entries move down over the taken ones; kept never passes i, so no unread entry
        // is overwritten.
        if (LeftUndone(PutQuietly(application, setting.id, ExcelLCID, Variant::Bool(setting.value))))
            owed_[kept++] = setting;
    }
    count_ = kept;
}

}  // namespace xl
