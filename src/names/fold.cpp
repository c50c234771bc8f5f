/*
 * Folds a whole string byte by byte, its length kept.
 */
#include "fold.h"

std::string fold_ascii(std::string text) {
    for (char& c : text) {
        c = fold_ascii(c);
    }
    return text;
}
