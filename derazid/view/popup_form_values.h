// How the popup forms read the values of a form dictionary (a loaded settings
// file may hold any JSON value under a key): Python's truth, int() and str()
// of the value, which is what a form fills itself with.
#pragma once

#include "vantorel/view/popup_frame_abc.h"

#include <string>

namespace derazid::form_values {

using vantorel::view::FormDict;

// Python's truth: null, false, 0, 0.0, "", [] and {} are false.
bool truth(const FormDict& v);
// Python's int(): an integer as it is, a finite float cut towards zero, a
// boolean as 0 or 1, a text holding a whole number; std::invalid_argument
// for anything else.
long long to_int(const FormDict& v);
// The text a form shows for a value: numbers as Python prints them (an
// integer without a point, a float in its shortest exact form with ".0" for
// a whole value), texts as they are, null as the empty text, booleans as
// "True"/"False", lists and maps as Python's repr.
std::string text(const FormDict& v);
// The number of an entry's text (Python's float(): blanks, signs, exponents);
// std::invalid_argument with Python's message ("could not convert string to
// float: ''") when it is not one.
double entry_number(const std::string& text);

}  // namespace derazid::form_values
