/* A Win32 host of the task library written from its contract alone: the record passed to
 * InitGTQueryTask, the notification block, the messages in both directions and the two exports.
 * Plain C against the system's own API; no header or code of the library or of its own host.
 *
 *   contract_host                run every scenario, each in a process of its own
 *   contract_host SCENARIO       run one
 *
 * Environment: CH_LIBRARY names the task library (gtquery.dll), CH_CONNSTR the database's ODBC
 * connection string. The host's home is the folder of this executable, as for any host. */
#include <windows.h>
#include <sql.h>
#include <sqlext.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- the contract */

#define WM_TASK_NOTIFY 0x464  /* task -> notification window: WParam = block, LParam = 1 */
#define WM_TASK_STOP 0x465    /* host -> task window: answers 10 */
#define WM_TASK_CONFIG 0x4CF  /* host -> task window: WParam 8 = now, LParam = parent */
#define WM_HOST_SHAREID 0x533 /* task -> main window: the shared-memory number or 0 */
#define WM_HOST_CONNSTR 0x4CE /* task -> main window: LParam = {0, 256, buffer} */

#define NOTIFY_BLOCK_SIZE 524
#define SHARED_VIEW_SIZE 2049
#define CONNSTR_BUFFER_SIZE 256
#define FAILURE_EXCEPTION 0xE0475451u /* the task's raised failure: args text, length */

/* Offsets of the record (32-bit fields). */
enum { REC_NOTIFY = 0, REC_UNUSED4 = 1, REC_APP = 2, REC_UNUSED12 = 3, REC_TASK = 4, REC_WINDOW = 5, REC_TASKNO = 6 };
#define REC_FIELDS 7
#define GUARD_FIELDS 4

/* ---- texts: written here in UTF-8, exchanged with the task in code page 936 */

static char* to_cp(const char* text, UINT from, UINT to) {
    int n = MultiByteToWideChar(from, 0, text, -1, NULL, 0);
    WCHAR* w = (WCHAR*)calloc((size_t)n + 1, sizeof(WCHAR));
    MultiByteToWideChar(from, 0, text, -1, w, n);
    int m = WideCharToMultiByte(to, 0, w, -1, NULL, 0, NULL, NULL);
    char* out = (char*)calloc((size_t)m + 1, 1);
    WideCharToMultiByte(to, 0, w, -1, out, m, NULL, NULL);
    free(w);
    return out;
}
static char* gbk(const char* utf8) { return to_cp(utf8, CP_UTF8, 936); }
static char* utf8(const char* gbkText) { return to_cp(gbkText, 936, CP_UTF8); }

static int g_failures;
static void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("  FAILED: ", stdout);
    vprintf(fmt, ap);
    fputs("\n", stdout);
    fflush(stdout);
    va_end(ap);
    ++g_failures;
}
#define CHECK(cond, ...)                \
    do {                                \
        if (!(cond)) fail(__VA_ARGS__); \
    } while (0)

/* ---- the library and its exports, called with the stack checked after each call */

typedef int32_t(__stdcall* InitFn)(uint32_t* record);
typedef void(__stdcall* RunFn)(uint32_t task, int32_t unused);

static HMODULE g_library;
static InitFn g_init;
static RunFn g_run;

static void load_library(void) {
    const char* path = getenv("CH_LIBRARY");
    g_library = path ? LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH) : NULL;
    if (!g_library) {
        printf("  cannot load the task library %s (error %lu)\n", path ? path : "(CH_LIBRARY unset)", GetLastError());
        exit(3);
    }
    g_init = (InitFn)(void (*)(void))GetProcAddress(g_library, "InitGTQueryTask");
    g_run = (RunFn)(void (*)(void))GetProcAddress(g_library, "RunGTQueryTask");
    if (!g_init || !g_run) {
        printf("  the library exports no InitGTQueryTask/RunGTQueryTask\n");
        exit(3);
    }
}

/* Each call pushes its arguments itself and compares the stack pointer before and after: a callee
 * that does not pop exactly its arguments shows as a difference. */
static int32_t call_init(uint32_t* record) {
    uint32_t before, after;
    int32_t result;
    void *fn = (void*)g_init, *arg = record;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl %%edx\n\t"
        "call *%%ecx\n\t"
        "movl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=S"(before), "=D"(after), "+c"(fn), "+d"(arg)
        :
        : "memory", "cc");
    CHECK(before == after, "InitGTQueryTask left the stack %ld bytes off", (long)(after - before));
    return result;
}

static void call_run(uint32_t task) {
    uint32_t before, after;
    void* fn = (void*)g_run;
    uint32_t arg = task;
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl $0\n\t"
        "pushl %%edx\n\t"
        "call *%%ecx\n\t"
        "movl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=S"(before), "=D"(after), "+c"(fn), "+d"(arg)
        :
        : "eax", "memory", "cc");
    CHECK(before == after, "RunGTQueryTask left the stack %ld bytes off", (long)(after - before));
}

/* A failure raised by the task: a vectored handler takes it and jumps back to the call. */
static void* g_catch_jump[5];
static volatile int g_catching;
static DWORD g_caught_code;
static DWORD g_caught_args;
static char g_caught_text[1024];
static size_t g_caught_length;

static LONG CALLBACK catch_failure(EXCEPTION_POINTERS* p) {
    EXCEPTION_RECORD* r = p->ExceptionRecord;
    if (!g_catching || r->ExceptionCode != FAILURE_EXCEPTION) return EXCEPTION_CONTINUE_SEARCH;
    g_catching = 0;
    g_caught_code = r->ExceptionCode;
    g_caught_args = r->NumberParameters;
    g_caught_text[0] = 0;
    g_caught_length = 0;
    if (r->NumberParameters >= 2 && r->ExceptionInformation[0]) {
        g_caught_length = (size_t)r->ExceptionInformation[1];
        size_t n = g_caught_length < sizeof g_caught_text - 1 ? g_caught_length : sizeof g_caught_text - 1;
        memcpy(g_caught_text, (const void*)r->ExceptionInformation[0], n);
        g_caught_text[n] = 0;
    }
    __builtin_longjmp(g_catch_jump, 1);
}

/* 1 when InitGTQueryTask raised (the record as given), 0 when it returned (its result in *result). */
static __attribute__((noinline)) int init_raised(uint32_t* record, int32_t* result) {
    NT_TIB* tib = (NT_TIB*)NtCurrentTeb();
    struct _EXCEPTION_REGISTRATION_RECORD* volatile frames = tib->ExceptionList;
    if (__builtin_setjmp(g_catch_jump)) {
        tib->ExceptionList = frames; /* as the system's unwinding leaves it */
        return 1;
    }
    g_catching = 1;
    *result = call_init(record);
    g_catching = 0;
    return 0;
}

/* ---- the host's windows and what they receive */

typedef struct {
    int code;
    char* text; /* UTF-8 */
} Line;

static Line g_lines[64];
static int g_line_count;
static uint32_t* g_record;
static HWND g_app, g_main, g_notify;
static DWORD g_window_thread;
static const char* g_connstr; /* GBK */
static uint32_t g_share_id;   /* 0: answered through WM_HOST_CONNSTR */
static int g_shareid_asked, g_connstr_asked;
static int g_stop_after_pass;      /* send the stop when the end-of-pass line arrives */
static LRESULT g_stop_answer = -1; /* what the stop was answered */
static int g_lines_after_stop = 0;

static int starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

static void check_block(WPARAM wp, LPARAM lp) {
    uint32_t* block = (uint32_t*)wp;
    CHECK(lp == 1, "WM_TASK_NOTIFY LParam %ld, not 1", (long)lp);
    if (!block) {
        fail("WM_TASK_NOTIFY without a block");
        return;
    }
    HANDLE heap = GetProcessHeap();
    SIZE_T size = HeapValidate(heap, 0, block) ? HeapSize(heap, 0, block) : (SIZE_T)-1;
    CHECK(size == NOTIFY_BLOCK_SIZE, "notification block of %ld bytes, not 524", (long)size);
    CHECK(block[0] == (uint32_t)(uintptr_t)g_record, "block field 0 is %08lx, not the record %p",
          (unsigned long)block[0], (void*)g_record);
    CHECK(block[1] == 8 || block[1] == 6, "notification code %lu", (unsigned long)block[1]);
    CHECK(GetCurrentThreadId() == g_window_thread, "a notification handled off the window thread");
    if (g_line_count < 64 && block[2]) {
        g_lines[g_line_count].code = (int)block[1];
        g_lines[g_line_count].text = utf8((const char*)block[2]);
        printf("  [%d] %s\n", g_lines[g_line_count].code, g_lines[g_line_count].text);
        fflush(stdout);
        ++g_line_count;
    }
}

static uint32_t g_task_window;

static LRESULT CALLBACK host_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TASK_NOTIFY && h == g_notify) {
        check_block(wp, lp);
        if (g_stop_answer != -1) ++g_lines_after_stop;
        const Line* last = g_line_count ? &g_lines[g_line_count - 1] : NULL;
        if (g_stop_after_pass && last && starts_with(last->text, "第1次查询柜台数据结束")) {
            g_stop_after_pass = 0;
            g_stop_answer = SendMessageA((HWND)(uintptr_t)g_task_window, WM_TASK_STOP, 0, 0);
        }
        return 0;
    }
    if (msg == WM_HOST_SHAREID && h == g_main) {
        ++g_shareid_asked;
        CHECK(wp == 0 && lp == 0, "WM_HOST_SHAREID with %lu, %ld", (unsigned long)wp, (long)lp);
        return (LRESULT)g_share_id;
    }
    if (msg == WM_HOST_CONNSTR && h == g_main) {
        ++g_connstr_asked;
        int32_t* d = (int32_t*)lp;
        CHECK(d && d[0] == 0 && d[1] == CONNSTR_BUFFER_SIZE, "WM_HOST_CONNSTR descriptor");
        if (d && d[1] > 0) {
            char* buffer = (char*)(uintptr_t)(uint32_t)d[2];
            lstrcpynA(buffer, g_connstr, d[1]);
        }
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

enum Layout { FRAMEWORK, NOTIFY_IS_MAIN };

static void make_windows(enum Layout layout) {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = host_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "ContractHost";
    RegisterClassA(&wc);
    g_window_thread = GetCurrentThreadId();
    g_app = NULL;
    if (layout == FRAMEWORK) {
        /* A hidden application window owning the main window; the notifications go to a child. */
        g_app = CreateWindowExA(0, "ContractHost", "app", WS_POPUP, 0, 0, 0, 0, NULL, NULL, wc.hInstance, NULL);
        g_main = CreateWindowExA(0, "ContractHost", "main", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, g_app, NULL,
                                 wc.hInstance, NULL);
        g_notify =
            CreateWindowExA(0, "ContractHost", "notify", WS_CHILD, 0, 0, 10, 10, g_main, NULL, wc.hInstance, NULL);
    } else {
        g_main = CreateWindowExA(0, "ContractHost", "main", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, NULL, NULL,
                                 wc.hInstance, NULL);
        g_notify = g_main;
    }
    if (!g_main || !g_notify || (layout == FRAMEWORK && !g_app)) {
        printf("  cannot make the host's windows\n");
        exit(3);
    }
}

static HANDLE g_mapping;

static void publish(int sharedMemory) {
    g_connstr = gbk(getenv("CH_CONNSTR") ? getenv("CH_CONNSTR") : "");
    g_share_id = 0;
    if (!sharedMemory) return;
    g_share_id = GetCurrentProcessId();
    char name[64];
    snprintf(name, sizeof name, "OraConnectionStringShareMem%lu", (unsigned long)g_share_id);
    g_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, SHARED_VIEW_SIZE, name);
    char* view = g_mapping ? (char*)MapViewOfFile(g_mapping, FILE_MAP_ALL_ACCESS, 0, 0, SHARED_VIEW_SIZE) : NULL;
    if (!view) {
        printf("  cannot publish the connection string\n");
        exit(3);
    }
    memset(view, 0, SHARED_VIEW_SIZE);
    lstrcpynA(view, g_connstr, SHARED_VIEW_SIZE);
    UnmapViewOfFile(view);
}

/* ---- the record */

static uint32_t g_storage[GUARD_FIELDS + REC_FIELDS + GUARD_FIELDS];
static uint32_t g_expected[GUARD_FIELDS + REC_FIELDS + GUARD_FIELDS];

static uint32_t* make_record(void* applicationObject, int32_t taskNo) {
    for (int i = 0; i < GUARD_FIELDS * 2 + REC_FIELDS; ++i) g_storage[i] = 0xA5A50000u + (uint32_t)i;
    g_record = g_storage + GUARD_FIELDS;
    g_record[REC_NOTIFY] = (uint32_t)(uintptr_t)g_notify;
    g_record[REC_APP] = (uint32_t)(uintptr_t)applicationObject;
    g_record[REC_TASKNO] = (uint32_t)taskNo;
    memcpy(g_expected, g_storage, sizeof g_storage);
    return g_record;
}

/* InitGTQueryTask wrote offsets 16 and 20 and nothing else around them. */
static void check_record_after_init(void) {
    for (int i = 0; i < GUARD_FIELDS * 2 + REC_FIELDS; ++i) {
        int field = i - GUARD_FIELDS;
        if (field == REC_TASK || field == REC_WINDOW) continue;
        CHECK(g_storage[i] == g_expected[i], "InitGTQueryTask wrote byte offset %d of the record", field * 4);
    }
    CHECK(g_record[REC_TASK] != g_expected[GUARD_FIELDS + REC_TASK] && g_record[REC_TASK] != 0,
          "no task object at offset 16");
    HWND task = (HWND)(uintptr_t)g_record[REC_WINDOW];
    g_task_window = g_record[REC_WINDOW];
    CHECK(IsWindow(task), "offset 20 is no window");
    if (!IsWindow(task)) return;
    RECT r;
    GetWindowRect(task, &r);
    CHECK(r.right - r.left == 0 && r.bottom - r.top == 0, "the task window is not 0x0");
    CHECK(!IsWindowVisible(task), "the task window shows");
    CHECK(GetWindowLongA(task, GWL_STYLE) & WS_CHILD, "the task window is no child window");
    CHECK(GetWindowThreadProcessId(task, NULL) == GetCurrentThreadId(), "the task window is not the init thread's");
    HWND parent = GetAncestor(task, GA_PARENT);
    if (g_app) {
        CHECK(parent == g_app, "the task window is not a child of the application window");
    } else {
        CHECK(parent && parent != g_main && !IsWindowVisible(parent) && !(GetWindowLongA(parent, GWL_STYLE) & WS_CHILD),
              "without an owner of the main window the task window is not a child of a hidden window of its own");
    }
}

/* ---- the database: system parameter 61787 */

static SQLWCHAR* wide(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text ? text : "", -1, NULL, 0);
    SQLWCHAR* w = (SQLWCHAR*)calloc((size_t)n + 1, sizeof(SQLWCHAR));
    MultiByteToWideChar(CP_UTF8, 0, text ? text : "", -1, (WCHAR*)w, n);
    return w;
}

static int set_parameter_61787(const char* value) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    char sql[128];
    int ok = 0;
    const char* cs = getenv("CH_CONNSTR");
    snprintf(sql, sizeof sql, "UPDATE TSYSPARAMETER SET VC_VALUE = '%s' WHERE L_SERIAL_NO = 61787", value);
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) &&
        SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0)) &&
        SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)) &&
        SQL_SUCCEEDED(SQLDriverConnectW(dbc, NULL, wide(cs), SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)) &&
        SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)))
        ok = SQL_SUCCEEDED(SQLExecDirectW(st, wide(sql), SQL_NTS));
    if (st) SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (dbc) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    return ok;
}

/* ---- expected lines */

static const char* const kStart = "开始查询柜台数据";
static const char* const kStop = "主线程已经停止取查询！";
static const char* const kRefused = "未启用系统参数61787-对接柜台代销，请启用系统参数后再启用转换机任务";

static void expect_lines(const char* const* texts, int count, int from) {
    CHECK(g_line_count - from == count, "%d lines, not %d", g_line_count - from, count);
    for (int i = 0; i < count && from + i < g_line_count; ++i) {
        const Line* l = &g_lines[from + i];
        CHECK(l->code == 8, "line %d has code %d, not 8", from + i + 1, l->code);
        CHECK(strcmp(l->text, texts[i]) == 0, "line %d is \"%s\", not \"%s\"", from + i + 1, l->text, texts[i]);
    }
}

/* One pass: its start and end lines, all information (code 8), then the stop line after the stop. */
static void expect_one_pass(void) {
    CHECK(g_line_count == 4, "%d lines, not 4 (start, pass start, pass end, stop)", g_line_count);
    for (int i = 0; i < g_line_count; ++i) CHECK(g_lines[i].code == 8, "line %d has code %d", i + 1, g_lines[i].code);
    if (g_line_count < 4) return;
    CHECK(strcmp(g_lines[0].text, kStart) == 0, "first line \"%s\"", g_lines[0].text);
    CHECK(strcmp(g_lines[1].text, "第1次开始查询柜台数据") == 0, "second line \"%s\"", g_lines[1].text);
    CHECK(starts_with(g_lines[2].text, "第1次查询柜台数据结束"), "third line \"%s\"", g_lines[2].text);
    CHECK(strcmp(g_lines[3].text, kStop) == 0, "last line \"%s\"", g_lines[3].text);
    CHECK(g_stop_answer == 10, "the stop was answered %ld, not 10", (long)g_stop_answer);
    CHECK(g_lines_after_stop == 1, "%d lines after the stop, not the stop line alone", g_lines_after_stop);
}

/* The task log is under this executable's folder. */
static void expect_task_log_in_home(void) {
    char pattern[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, pattern, MAX_PATH);
    while (n > 0 && pattern[n - 1] != '\\') --n;
    lstrcpynA(pattern + n, "Logs\\GTQuery\\*.log", MAX_PATH - (int)n);
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern, &found);
    CHECK(h != INVALID_HANDLE_VALUE, "no task log in %s", pattern);
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

static void pump(void) {
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

/* ---- scenarios */

/* A framework's layout, a zeroed object of its own at offset 8, the shared-memory path, the loop on
 * the window thread; one pass, then the stop. */
static void pass_on_window_thread(void) {
    static uint32_t foreign[32]; /* zeroed: what the library must not read as an object of its own */
    make_windows(FRAMEWORK);
    publish(1);
    uint32_t* rec = make_record(foreign, 1);
    CHECK(call_init(rec) == 1, "InitGTQueryTask did not answer 1");
    check_record_after_init();
    CHECK(g_shareid_asked >= 1 && g_connstr_asked == 0, "shared-memory path: asked %d/%d", g_shareid_asked,
          g_connstr_asked);
    g_stop_after_pass = 1;
    call_run(rec[REC_TASK]);
    expect_one_pass();
    expect_task_log_in_home();
    for (int i = 0; i < 32; ++i) CHECK(foreign[i] == 0, "the application object was written");
}

static DWORD WINAPI run_thread(LPVOID arg) {
    call_run((uint32_t)(uintptr_t)arg);
    PostThreadMessageA(g_window_thread, WM_QUIT, 0, 0);
    return 0;
}

/* A window handle at offset 8, the buffer path, the loop on a worker thread while the window thread
 * runs its message loop; one pass, then the stop. */
static void pass_on_worker_thread(void) {
    make_windows(FRAMEWORK);
    publish(0);
    uint32_t* rec = make_record((void*)g_main, 1);
    CHECK(call_init(rec) == 1, "InitGTQueryTask did not answer 1");
    check_record_after_init();
    CHECK(g_shareid_asked >= 1 && g_connstr_asked >= 1, "buffer path: asked %d/%d", g_shareid_asked, g_connstr_asked);
    g_stop_after_pass = 1;
    HANDLE worker = CreateThread(NULL, 0, run_thread, (LPVOID)(uintptr_t)rec[REC_TASK], 0, NULL);
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    expect_one_pass();
}

/* The notification window is the main window, which has no owner; no object at offset 8. A stop
 * before the run: the run starts and stops; again without a new InitGTQueryTask, the same. */
static void stop_before_run(void) {
    make_windows(NOTIFY_IS_MAIN);
    publish(1);
    uint32_t* rec = make_record(NULL, 1);
    CHECK(call_init(rec) == 1, "InitGTQueryTask did not answer 1");
    check_record_after_init();
    LRESULT answer = SendMessageA((HWND)(uintptr_t)rec[REC_WINDOW], WM_TASK_STOP, 0, 0);
    CHECK(answer == 10, "the stop was answered %ld, not 10", (long)answer);
    const char* const startStop[] = {kStart, kStop};
    call_run(rec[REC_TASK]);
    expect_lines(startStop, 2, 0);
    int before = g_line_count;
    call_run(rec[REC_TASK]);
    expect_lines(startStop, 2, before);
}

/* 61787 = '0': exactly the refusal line and the stop line; the loop on a worker thread. */
static void refused_start(void) {
    make_windows(FRAMEWORK);
    publish(1);
    if (!set_parameter_61787("0")) {
        fail("cannot set system parameter 61787");
        return;
    }
    uint32_t* rec = make_record(NULL, 1);
    CHECK(call_init(rec) == 1, "InitGTQueryTask did not answer 1");
    check_record_after_init();
    HANDLE worker = CreateThread(NULL, 0, run_thread, (LPVOID)(uintptr_t)rec[REC_TASK], 0, NULL);
    MSG m;
    while (GetMessageA(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
    set_parameter_61787("1");
    const char* const refused[] = {kRefused, kStop};
    expect_lines(refused, 2, 0);
}

/* WM_TASK_CONFIG: re-posted (answer 1), then the dialog shows, disabling the parent it was given, until
 * a stop from another thread closes it; the parent is enabled again. */
static volatile LONG g_dialog_seen;
static DWORD WINAPI stop_when_dialog_shows(LPVOID arg) {
    (void)arg;
    for (int i = 0; i < 60000 && IsWindowEnabled(g_main); ++i) Sleep(1);
    g_dialog_seen = !IsWindowEnabled(g_main);
    g_stop_answer = SendMessageA((HWND)(uintptr_t)g_task_window, WM_TASK_STOP, 0, 0);
    return 0;
}

static void settings_dialog(void) {
    make_windows(FRAMEWORK);
    publish(1);
    uint32_t* rec = make_record(NULL, 1);
    CHECK(call_init(rec) == 1, "InitGTQueryTask did not answer 1");
    check_record_after_init();
    LRESULT answer = SendMessageA((HWND)(uintptr_t)rec[REC_WINDOW], WM_TASK_CONFIG, 0, (LPARAM)g_main);
    CHECK(answer == 1, "WM_TASK_CONFIG with WParam 0 answered %ld, not 1", (long)answer);
    CHECK(IsWindowEnabled(g_main), "the dialog showed before the posted request was handled");
    HANDLE stopper = CreateThread(NULL, 0, stop_when_dialog_shows, NULL, 0, NULL);
    /* The posted request opens the dialog, whose modal loop runs here until the stop closes it. */
    while (WaitForSingleObject(stopper, 0) == WAIT_TIMEOUT) {
        pump();
        MsgWaitForMultipleObjects(1, &stopper, FALSE, 100, QS_ALLINPUT);
    }
    CloseHandle(stopper);
    pump();
    CHECK(g_dialog_seen, "the dialog did not disable its parent");
    CHECK(g_stop_answer == 10, "the stop was answered %ld, not 10", (long)g_stop_answer);
    CHECK(IsWindowEnabled(g_main), "the parent was not enabled again");
    CHECK(g_line_count == 0, "notifications without a run");
}

/* A failure raised by InitGTQueryTask arrives as the structured exception with the GBK message; the
 * library goes on working after it. */
static void init_failure(void) {
    int32_t result = 0;
    AddVectoredExceptionHandler(1, catch_failure);
    CHECK(init_raised(NULL, &result), "InitGTQueryTask(NULL) returned %ld", (long)result);
    CHECK(g_caught_code == FAILURE_EXCEPTION, "exception code %08lx", (unsigned long)g_caught_code);
    CHECK(g_caught_args == 2, "%lu exception arguments, not 2", (unsigned long)g_caught_args);
    char* expected = gbk("[errorCode=1]任务初始化失败：RTaskHostInfo is null");
    CHECK(strcmp(g_caught_text, expected) == 0, "raised \"%s\"", utf8(g_caught_text));
    CHECK(g_caught_length == strlen(expected), "message length %lu, not %lu", (unsigned long)g_caught_length,
          (unsigned long)strlen(expected));
    make_windows(FRAMEWORK);
    publish(1);
    uint32_t* rec = make_record(NULL, 1);
    CHECK(!init_raised(rec, &result) && result == 1, "InitGTQueryTask failed after a raised failure");
    check_record_after_init();
}

/* The library unloaded after a run. */
static void free_library(void) {
    make_windows(NOTIFY_IS_MAIN);
    publish(0);
    uint32_t* rec = make_record(NULL, 1);
    CHECK(call_init(rec) == 1, "InitGTQueryTask did not answer 1");
    SendMessageA((HWND)(uintptr_t)rec[REC_WINDOW], WM_TASK_STOP, 0, 0);
    call_run(rec[REC_TASK]);
    CHECK(FreeLibrary(g_library), "FreeLibrary failed");
    g_library = NULL;
    pump();
}

typedef struct {
    const char* name;
    void (*run)(void);
} Scenario;

static const Scenario kScenarios[] = {
    {"pass-on-window-thread", pass_on_window_thread},
    {"pass-on-worker-thread", pass_on_worker_thread},
    {"stop-before-run", stop_before_run},
    {"refused-start", refused_start},
    {"settings-dialog", settings_dialog},
    {"init-failure", init_failure},
    {"free-library", free_library},
};
#define SCENARIO_COUNT ((int)(sizeof kScenarios / sizeof kScenarios[0]))

static int run_child(const char* self, const char* name) {
    char command[2 * MAX_PATH];
    snprintf(command, sizeof command, "\"%s\" %s", self, name);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) return 98;
    DWORD rc = 99;
    if (WaitForSingleObject(pi.hProcess, 240000) != WAIT_OBJECT_0) {
        printf("  timed out\n");
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    GetExitCodeProcess(pi.hProcess, &rc);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return (int)rc;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 1) {
        for (int i = 0; i < SCENARIO_COUNT; ++i) {
            if (strcmp(argv[1], kScenarios[i].name) != 0) continue;
            load_library();
            kScenarios[i].run();
            fflush(stdout);
            /* Ends without the library's own unload: a host process lives on after its task. */
            ExitProcess(g_failures ? 1 : 0);
        }
        printf("unknown scenario %s\n", argv[1]);
        return 2;
    }
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    int failed = 0;
    for (int i = 0; i < SCENARIO_COUNT; ++i) {
        printf("%s\n", kScenarios[i].name);
        int rc = run_child(self, kScenarios[i].name);
        printf("%s %s (exit %d)\n", rc == 0 ? "PASS" : "FAIL", kScenarios[i].name, rc);
        if (rc != 0) ++failed;
    }
    printf("%d of %d scenarios passed\n", SCENARIO_COUNT - failed, SCENARIO_COUNT);
    return failed ? 1 : 0;
}
