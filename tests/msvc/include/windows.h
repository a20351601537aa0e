/* The few Windows declarations that the SDK headers and the tests built for
 * the MSVC target use, for builds without a Windows SDK or C runtime. */
#ifndef VARNOSKEL_TESTS_STAND_IN_WINDOWS_H
#define VARNOSKEL_TESTS_STAND_IN_WINDOWS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares by hand the system types and imports that the tests call for heap checks, output,
   module lookup and exit; widths and layouts must match the system's own, since callers and system
   share these structures in memory. */
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned short WORD;
typedef unsigned char BYTE;

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define PROCESS_HEAP_ENTRY_BUSY 0x0004

/* HeapWalk keeps its position here: lpData starts as NULL, and the same entry goes back unchanged
   for each next step. */
typedef struct PROCESS_HEAP_ENTRY {
    void* lpData;
    DWORD cbData;
    BYTE cbOverhead;
    BYTE iRegionIndex;
    WORD wFlags;
    /* Holds the place of the system's union, 16 bytes in a 32-bit build; HeapWalk writes there, so
       it must not shrink. */
    DWORD blockOrRegion[4];
} PROCESS_HEAP_ENTRY;

__declspec(dllimport) HANDLE __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE heap, DWORD flags, void* memory);
__declspec(dllimport) BOOL __stdcall HeapValidate(HANDLE heap, DWORD flags, const void* memory);
__declspec(dllimport) BOOL __stdcall HeapWalk(HANDLE heap, PROCESS_HEAP_ENTRY* entry);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* data, DWORD bytes,
                                              DWORD* written, void* overlapped);
/* Finds only modules already loaded, and adds no reference. */
__declspec(dllimport) HANDLE __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(HANDLE module, const char* name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

#ifdef __cplusplus
}
#endif

#endif
