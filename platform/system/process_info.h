// Process information: proc_pidinfo with the BSD-information flavour, which reports a process's
// parent among other things, read from the kernel's process table. getpid is the system's own.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/frameworks/cf_base.h"

LUMIVAR_EXTERN_C_BEGIN

// The flavour that fills a struct proc_bsdinfo.
#define PROC_PIDTBSDINFO 3

enum { MAXCOMLEN = 16 };

// The BSD information of one process. Fields the process table has no counterpart for
// (pbi_flags, pbi_xstatus, pbi_nfiles, pbi_pjobc, the start time) are zero.
struct proc_bsdinfo {
    uint32_t pbi_flags;
    uint32_t pbi_status;  // the scheduler's state letter ('R', 'S', ...)
    uint32_t pbi_xstatus;
    uint32_t pbi_pid;
    uint32_t pbi_ppid;
    uint32_t pbi_uid;  // effective
    uint32_t pbi_gid;  // effective
    uint32_t pbi_ruid;
    uint32_t pbi_rgid;
    uint32_t pbi_svuid;
    uint32_t pbi_svgid;
    uint32_t rfu_1;
    char pbi_comm[MAXCOMLEN];      // NUL-terminated, cut to fit
    char pbi_name[2 * MAXCOMLEN];  // NUL-terminated, cut to fit
    uint32_t pbi_nfiles;
    uint32_t pbi_pgid;
    uint32_t pbi_pjobc;
    uint32_t e_tdev;
    uint32_t e_tpgid;
    int32_t pbi_nice;
    uint64_t pbi_start_tvsec;
    uint64_t pbi_start_tvusec;
};

// Fills buffer with the information flavour asks for about process pid. Returns the number of
// bytes written, or 0 when the process does not exist, cannot be read, the flavour is unknown,
// arg is not 0 or buffer is NULL or smaller than the record.
LUMIVAR_PLATFORM_API int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer,
                                      int buffersize);

LUMIVAR_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(struct proc_bsdinfo) == 136);
static_assert(offsetof(struct proc_bsdinfo, pbi_ppid) == 16);
#endif
