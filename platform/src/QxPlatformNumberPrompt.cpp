// A number asked of the operator (a dialog with one number field in the
// system), answered by the prompt the host sets.
#include "QxWin.h"

#include <mutex>

namespace {

struct NumberPrompt {
    std::mutex lock;
    QxNumberPrompt prompt = nullptr;
    void *context = nullptr;
};

NumberPrompt &State() {
    static NumberPrompt s;
    return s;
}

} // namespace

void QxSetNumberPrompt(QxNumberPrompt prompt, void *context)
{
    std::lock_guard<std::mutex> g(State().lock);
    State().prompt = prompt;
    State().context = context;
}

int QxAskNumber(LPCSTR caption, LPCSTR text, INT *number)
{
    QxNumberPrompt prompt;
    void *context;
    {
        std::lock_guard<std::mutex> g(State().lock);
        prompt = State().prompt;
        context = State().context;
    }
    if (prompt == nullptr || number == nullptr)
        return 0;
    INT value = 0;
    const int answer = prompt(context, caption ? caption : "", text ? text : "", &value);
    if (answer == IDOK)
        *number = value;
    return answer == IDOK ? IDOK : IDCANCEL;
}
