// The text console: messages, and the two cursor operations that only make sense on a terminal.
#pragma once

#include <ostream>

namespace vantrel {

struct Console {
    std::ostream& out;
    // Control sequences are written only to a terminal, so logs and pipes stay clean.
    bool is_terminal = false;

    void clear_screen() {
        if (is_terminal) out << "\x1b[2J\x1b[1;1H";
    }
    void set_text_position(int row, int column) {
        if (is_terminal) out << "\x1b[" << row << ';' << column << 'H';
    }
};

}  // namespace vantrel
