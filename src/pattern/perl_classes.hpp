#pragma once
// Unicode meaning of the Perl classes \d \w \s and their negations, written in RE2's syntax: RE2
// reads them as ASCII. Word characters are those of UTS #18 Annex C (Alphabetic, M, Nd, Pc,
// Join_Control), white space the White_Space property, digits Nd, all from the generated Unicode
// tables.

#include <optional>
#include <string>

namespace quarnel {

// Replacement for the escape \<letter>, or nothing when it is not a Perl class. Inside a bracket
// only class items can be written, so there the negated classes become their complements.
std::optional<std::string> perl_class(char letter, bool in_bracket);

// The word characters of \w as one bracketed class.
const std::string& word_class();

}  // namespace quarnel
