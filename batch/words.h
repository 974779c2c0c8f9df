// sivrane-batch's own words in the user's language: English, or Japanese
// when the messages' locale (MessagesLocale: LC_ALL, LC_MESSAGES, LANG) is
// a Japanese one. The keys are the English texts, in which %1, %2, ...
// stand for the arguments, so that a translation can put them in its own
// order. The window keeps its Japanese; JSON never goes through here.
#pragma once
#include <initializer_list>
#include <string>

bool InJapanese();

// `english` in the user's language, with its arguments put in.
std::string Words(const char *english, std::initializer_list<std::string> args = {});

// The same for a count: `one` for 1, `many` otherwise, the count as %1.
std::string CountWords(long long count, const char *one, const char *many);
