// A library whose one call uses a standard shared pointer: the control
// block's vtable and type information get default visibility from
// libstdc++ whatever the build's preset, at every optimisation level, so
// the export check must see them in the dynamic table.
#include <memory>

extern "C" __attribute__((visibility("default"))) long ExportLeakCount(int value) {
    static std::shared_ptr<int> last;
    std::shared_ptr<int> next = std::make_shared<int>(value);
    last.swap(next);
    return last.use_count();
}
