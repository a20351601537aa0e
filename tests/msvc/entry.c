/* The entry point of a program built for the MSVC target without a C
 * runtime: main's result becomes the exit status. */
#include <windows.h>

int main(void);

void hostEntry(void);
void hostEntry(void) { ExitProcess((unsigned)main()); }
