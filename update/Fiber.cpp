/*
 * Runs a function on a stack of its own, so that it can stop midway and give the thread back: with
 * Windows fibers there, with ucontext over a mapped stack elsewhere. Resume switches from the
 * caller into the body; Suspend, called from inside the body, switches back to where Resume is
 * waiting. Both sides share one heap-allocated state, whose address the entry function holds. The
 * sanitizers are told of a round trip in the order Entering, Arrived, Leaving, Returned, with the
 * real switches between the first two and the last two.
 */
#include "update/Fiber.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

// The sanitizers follow a switch of stacks only when told of it.
#if defined(__SANITIZE_ADDRESS__)
#define BOOTLOAD_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOOTLOAD_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define BOOTLOAD_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BOOTLOAD_FIBER_TSAN 1
#endif
#endif
#ifdef BOOTLOAD_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef BOOTLOAD_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace bootload::update {

struct TFiber::TImpl {
    std::function<void()> Body;
    bool Finished = false;
    std::exception_ptr Error;
#ifdef _WIN32
    LPVOID Handle = nullptr;  // the fiber
    LPVOID Caller = nullptr;  // the fiber of the thread that resumed it
#else
    void* Map = nullptr;  // a guard page, then the stack
    std::size_t MapBytes = 0;
    void* Stack = nullptr;
    std::size_t StackBytes = 0;
    ucontext_t Own{};
    ucontext_t Caller{};
#endif
#ifdef BOOTLOAD_FIBER_ASAN
    void* CallerFakeStack = nullptr;
    void* OwnFakeStack = nullptr;
    // The bounds of the resuming stack, learnt on arrival and given back on leaving.
    const void* CallerBottom = nullptr;
    std::size_t CallerSize = 0;
#endif
#ifdef BOOTLOAD_FIBER_TSAN
    void* TsanOwn = nullptr;
    void* TsanCaller = nullptr;
#endif

    // On the fiber's stack, after every switch to it.
    void Arrived(bool first) {
#ifdef BOOTLOAD_FIBER_ASAN
        // The first arrival has no saved fake stack to restore, hence the null.
        __sanitizer_finish_switch_fiber(first ? nullptr : OwnFakeStack, &CallerBottom, &CallerSize);
#else
        (void)first;
#endif
    }
    // On the fiber's stack, just before it hands the thread back; last: it
    // will not run again.
    void Leaving(bool last) {
#ifdef BOOTLOAD_FIBER_ASAN
        // Null on the last leave lets AddressSanitizer free the fiber's fake stack; otherwise it
        // is saved for the next arrival.
        __sanitizer_start_switch_fiber(last ? nullptr : &OwnFakeStack, CallerBottom, CallerSize);
#else
        (void)last;
#endif
#ifdef BOOTLOAD_FIBER_TSAN
        __tsan_switch_to_fiber(TsanCaller, 0);
#endif
    }
    // On the resuming thread's stack, around the switch to the fiber.
    void Entering() {
#ifdef BOOTLOAD_FIBER_ASAN
#ifdef _WIN32
        __sanitizer_start_switch_fiber(&CallerFakeStack, nullptr, 0);
#else
        __sanitizer_start_switch_fiber(&CallerFakeStack, Stack, StackBytes);
#endif
#endif
#ifdef BOOTLOAD_FIBER_TSAN
        // Read anew at each resume, so that Leaving names the context that is waiting now.
        TsanCaller = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(TsanOwn, 0);
#endif
    }
    void Returned() {
#ifdef BOOTLOAD_FIBER_ASAN
        __sanitizer_finish_switch_fiber(CallerFakeStack, nullptr, nullptr);
#endif
    }

    void Run() {
        Arrived(true);
        // An exception cannot unwind from the fiber's first frame into the resuming stack, so it
        // is caught here and carried across in Error.
        try {
            Body();
        } catch (...) {
            Error = std::current_exception();
        }
        // Set before the switch back: Resume reads it as soon as it has the thread again.
        Finished = true;
        Leaving(true);
    }
};

namespace {

#ifdef _WIN32
void WINAPI FiberEntry(LPVOID param) {
    auto* f = static_cast<TFiber::TImpl*>(param);
    f->Run();
    SwitchToFiber(f->Caller);  // never comes back
}
#else
// makecontext passes ints only: the pointer goes in two halves.
void FiberEntry(unsigned high, unsigned low) {
    auto* f = reinterpret_cast<TFiber::TImpl*>(
        static_cast<std::uintptr_t>((static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low)));
    f->Run();
    swapcontext(&f->Own, &f->Caller);  // never comes back
}
#endif

}  // namespace

TFiber::TFiber(std::function<void()> body, std::size_t stackBytes) : F(std::make_unique<TImpl>()) {
    F->Body = std::move(body);
#ifdef BOOTLOAD_FIBER_TSAN
    F->TsanOwn = __tsan_create_fiber(0);
#endif
#ifdef _WIN32
    F->Handle = CreateFiberEx(0, stackBytes, 0, &FiberEntry, F.get());
    if (F->Handle == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot make a fiber");
#else
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: 10000 bytes with 4096-byte pages give 3 pages, 12288 bytes, and a
    // mapping of 16384 with the guard page. The guard is the lowest page because the stack grows
    // downwards.
    F->StackBytes = (stackBytes + page - 1) / page * page;
    F->MapBytes = F->StackBytes + page;
    F->Map = mmap(nullptr, F->MapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (F->Map == MAP_FAILED) {
        F->Map = nullptr;
        throw std::system_error(errno, std::generic_category(), "cannot map a fiber's stack");
    }
    // An overflow faults on the guard page instead of writing over whatever lies below.
    mprotect(F->Map, page, PROT_NONE);
    F->Stack = static_cast<char*>(F->Map) + page;
    if (getcontext(&F->Own) != 0) throw std::system_error(errno, std::generic_category(), "getcontext");
    F->Own.uc_stack.ss_sp = F->Stack;
    F->Own.uc_stack.ss_size = F->StackBytes;
    // With no successor context, a return from the entry function would end the thread, so
    // FiberEntry swaps out instead of returning.
    F->Own.uc_link = nullptr;
    // Widened to 64 bits first, so that the shift by 32 is defined for 32-bit pointers too.
    const auto self = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(F.get()));
    makecontext(&F->Own, reinterpret_cast<void (*)()>(&FiberEntry), 2, static_cast<unsigned>(self >> 32),
                static_cast<unsigned>(self & 0xFFFFFFFFu));
#endif
}

// Releases the stack without unwinding it: locals of a body that is still suspended are not
// destroyed.
TFiber::~TFiber() {
#ifdef BOOTLOAD_FIBER_TSAN
    if (F->TsanOwn != nullptr) __tsan_destroy_fiber(F->TsanOwn);
#endif
#ifdef _WIN32
    if (F->Handle != nullptr) DeleteFiber(F->Handle);
#else
    if (F->Map != nullptr) munmap(F->Map, F->MapBytes);
#endif
}

// Returns when the body suspends or ends. On Windows the calling thread must already be a fiber
// (TFiberThread sees to that), as SwitchToFiber needs one to come back to.
void TFiber::Resume() {
    if (F->Finished) throw std::logic_error("a finished fiber was resumed");
    F->Entering();
#ifdef _WIN32
    F->Caller = GetCurrentFiber();
    SwitchToFiber(F->Handle);
#else
    swapcontext(&F->Caller, &F->Own);
#endif
    F->Returned();
    // The exchange empties Error, so the body's exception is thrown once, by the Resume during
    // which the body ended.
    if (F->Finished && F->Error) std::rethrow_exception(std::exchange(F->Error, nullptr));
}

// Must run on this fiber's own stack: it saves the current context as the fiber's. The code after
// the switch runs only at the next Resume.
void TFiber::Suspend() {
    F->Leaving(false);
#ifdef _WIN32
    SwitchToFiber(F->Caller);
#else
    swapcontext(&F->Own, &F->Caller);
#endif
    F->Arrived(false);
}

bool TFiber::Finished() const noexcept { return F->Finished; }

TFiberThread::TFiberThread() {
#ifdef _WIN32
    // Already a fiber: the conversion belongs to whoever made it, and the destructor must not undo
    // it.
    if (IsThreadAFiber()) return;
    if (ConvertThreadToFiber(nullptr) == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot run fibers");
    FConverted = true;
#endif
}

TFiberThread::~TFiberThread() {
#ifdef _WIN32
    if (FConverted) ConvertFiberToThread();
#endif
}

}  // namespace bootload::update
