// Keystroke rules of entries that take numbers, judged on the text the entry
// would hold after the edit (the GUI side wires them into a validator,
// vantorel/view/util_tk.h). An empty text is always accepted so that the user
// can clear the field; partial texts such as "-", "." or "1e" are refused.
#pragma once

#include <string_view>

namespace vantorel::util_tk {

// A finite real number not below zero (zero and minus zero pass), in Python's
// float() spelling with blanks around allowed; inf and nan are refused.
bool validate_positive_float(std::string_view P);

}  // namespace vantorel::util_tk
