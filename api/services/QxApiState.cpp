// Library-wide words: the connect exports set them, the drivers read them.
#include "services/QxApiState.h"

std::atomic<int32_t> &QxQx31AsQx120() {
    static std::atomic<int32_t> word{0};
    return word;
}

std::atomic<int32_t> &QxQx170AsQx120() {
    static std::atomic<int32_t> word{0};
    return word;
}

std::atomic<int32_t> &QxUnitInUseFlag() {
    static std::atomic<int32_t> word{0};
    return word;
}
