// sivrane-batch: the command line (batch/).
#include <vector>

#include "batch/batch.h"
#include "platform/system/cmdline.h"

int main(int argc, char **argv) {
    // The arguments as typed (on Windows not the run-time library's ANSI
    // split, which turns a character the code page lacks into another).
    TakeMainArguments(argc, argv);
    std::vector<char *> arguments;
    std::vector<bool> exact;
    for (int i = 0; i < ArgumentCount(); ++i) {
        arguments.push_back(const_cast<char *>(Argument(i)));
        exact.push_back(ArgumentIsExact(i));
    }
    arguments.push_back(nullptr);
    return BatchMain(static_cast<int>(exact.size()), arguments.data(), exact);
}
