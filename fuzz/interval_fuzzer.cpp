// The settings dialog's interval box: keys, pastes, steps and leaving the box, driven by the input.
// Whatever happens, a box that was left holds the decimal form of its value, and a stepped box
// holds a value of the up-down control's range.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "task/settings/gtquery_config.h"
#include "task/settings/gtquery_config_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    FuzzedDataProvider in(data, size);

    // The value rule alone, on any text.
    const std::string raw = in.ConsumeRandomLengthString(64);
    (void)gtquery::IntervalValue(raw);

    gtquery::TFrmOpenFundGTQueryConfig form;
    form.SetIntervalText(raw);
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: form.TypeKey(in.ConsumeIntegral<char>()); break;
            case 1: form.PasteText(in.ConsumeRandomLengthString(16)); break;
            case 2: {
                std::string before = form.IntervalText();
                if (form.LeaveInterval()) {
                    if (form.IntervalText() != std::to_string(gtquery::IntervalValue(before))) __builtin_trap();
                } else if (form.Message().empty()) {
                    __builtin_trap();  // a refusal always says why
                }
                form.DismissMessage();
                break;
            }
            case 3: {
                form.StepInterval(in.ConsumeIntegralInRange<int>(-40000, 40000));
                int64_t v = gtquery::IntervalValue(form.IntervalText());
                if (v < 5 || v > 32767) __builtin_trap();
                break;
            }
            case 4: form.SetIntervalText(in.ConsumeRandomLengthString(16)); break;
            case 5:
                (void)form.FocusNext();
                form.DismissMessage();
                break;
        }
    }
    return 0;
}
