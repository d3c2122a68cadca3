// Single-letter command-line options in the classic style: clusters (-xy), an
// option argument attached (-dfile) or in the next argument (-d file), "--"
// ends the options and is consumed, a lone "-" or the first argument not
// starting with "-" ends them and is not consumed; arguments are never
// reordered. Arguments are scanned as wide characters, so multibyte file
// names come back untouched; an argument that is no text of the current code
// page (before the user's locale is set, or in another encoding) is scanned
// byte by byte and comes back untouched too.
//
// One scan per process at a time; pass the same argc/argv on every call of a
// scan. Complaints about bad options are message texts written to standard
// error as they are; before the message files are open (a program's options
// come first) a built-in text says the same, and the scan goes on.
#pragma once

// Index of the argument being scanned; after the scan, the first argument that
// is not an option. Starts at 1.
extern int TAVoptind;

// After an option that takes an argument: points into the caller's own argv
// string at the argument's first byte; null when the argument is missing.
extern char* TAVoptarg;

// Returns the next option letter; '?' for an undeclared option or a missing
// option argument (the matching text is written to standard error); -1 when
// the options end or the scan fails (the failure reported). optstring lists
// the letters, each one that takes an argument followed by ':'. Option
// letters must be one-byte characters; a declared letter of several bytes
// ends the scan with TAV_OPTION_NOT_CONVERTED.
int TAVgetopt(int argc, char* const argv[], const char* optstring);

// Starts over: index 1, no scan in progress, no option argument.
void TAVgetopt_reset();
