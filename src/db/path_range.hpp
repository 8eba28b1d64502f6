#pragma once
// Which rows lie below a folder, as SQL over a row's `path` column.
//
// A byte range rather than LIKE: LIKE would read "_" and "%" in the folder as wildcards
// and fold ASCII case, so "/a_b" would take in "/aXb/..." and "/Docs" "/docs/...". '0' is
// the byte after '/', so [$1 || '/', $1 || '0') holds exactly the texts that begin with
// the folder and a slash, at any depth; the folder itself is not in it. The range keeps
// a path index usable. The folder is bound as TEXT to "$1".
//
// A macro, so that statements can splice it into their literal text at compile time.
#define CORVILA_PATH_BELOW_FOLDER "(path >= $1 || '/' AND path < $1 || '0')"
