#include "platform/Fiber.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#if defined(__x86_64__) && defined(__linux__)
// A switch saves and restores the registers a call must keep, nothing more:
// glibc's swapcontext also sets the signal mask, a system call each way,
// which on a virtual machine cost a quarter of a paced fleet's processor time.
#define BOOTLOAD_FIBER_OWN_SWITCH 1
#else
#include <ucontext.h>
#endif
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
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef BOOTLOAD_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace bootload {

struct Fiber::Impl {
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
#ifdef BOOTLOAD_FIBER_OWN_SWITCH
    void* OwnSp = nullptr;  // where each side's registers lie while it is switched out
    void* CallerSp = nullptr;
#else
    ucontext_t Own{};
    ucontext_t Caller{};
#endif
#endif
#ifdef BOOTLOAD_FIBER_ASAN
    void* CallerFakeStack = nullptr;
    void* OwnFakeStack = nullptr;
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
        __sanitizer_finish_switch_fiber(first ? nullptr : OwnFakeStack, &CallerBottom, &CallerSize);
#else
        (void)first;
#endif
    }
    // On the fiber's stack, just before it hands the thread back; last: it
    // will not run again.
    void Leaving(bool last) {
#ifdef BOOTLOAD_FIBER_ASAN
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
        try {
            Body();
        } catch (...) {
            Error = std::current_exception();
        }
        Finished = true;
        Leaving(true);
    }
};

namespace {

#ifdef _WIN32
void WINAPI FiberEntry(LPVOID param) {
    auto* f = static_cast<Fiber::Impl*>(param);
    f->Run();
    SwitchToFiber(f->Caller);  // never comes back
}
#elif defined(BOOTLOAD_FIBER_OWN_SWITCH)
}  // namespace
}  // namespace bootload

// bootload_fiber_switch(from, to): pushes the registers a call keeps (and the
// floating-point control words), stores the stack pointer in *from, takes
// `to` as the stack pointer and pops the same from there.
// bootload_fiber_start: where a new fiber's first switch returns to; calls
// r13(r12) (FiberEntry with its fiber), which never returns.
extern "C" void bootload_fiber_switch(void** from, void* to);
extern "C" void bootload_fiber_start();
asm(R"(
    .text
    .globl bootload_fiber_switch
    .type bootload_fiber_switch, @function
bootload_fiber_switch:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $16, %rsp
    stmxcsr 8(%rsp)
    fnstcw 12(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr 8(%rsp)
    fldcw 12(%rsp)
    addq $16, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size bootload_fiber_switch, .-bootload_fiber_switch

    .globl bootload_fiber_start
    .type bootload_fiber_start, @function
bootload_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size bootload_fiber_start, .-bootload_fiber_start
)");

namespace bootload {
namespace {

void FiberEntry(Fiber::Impl* f) {
    f->Run();
    bootload_fiber_switch(&f->OwnSp, f->CallerSp);  // never comes back
}

// A new fiber's stack as a switch away from it would have left it: the first
// switch to it pops these and returns into bootload_fiber_start, with the
// stack aligned as at a call.
void* FirstFrame(void* stack, std::size_t bytes, Fiber::Impl* f) {
    char* top = static_cast<char*>(stack) + bytes;
    top -= reinterpret_cast<std::uintptr_t>(top) % 16;
    auto* slot = reinterpret_cast<std::uint64_t*>(top);
    *--slot = reinterpret_cast<std::uint64_t>(&bootload_fiber_start);  // returned to
    *--slot = 0;                                                       // rbp
    *--slot = 0;                                                       // rbx
    *--slot = reinterpret_cast<std::uint64_t>(f);                      // r12: the argument
    *--slot = reinterpret_cast<std::uint64_t>(&FiberEntry);            // r13: the function
    *--slot = 0;                                                       // r14
    *--slot = 0;                                                       // r15
    *--slot = std::uint64_t{0x037F} << 32 | 0x1F80;                    // x87 control word, MXCSR: the defaults
    *--slot = 0;
    return slot;
}
#else
// makecontext passes ints only: the pointer goes in two halves.
void FiberEntry(unsigned high, unsigned low) {
    auto* f = reinterpret_cast<Fiber::Impl*>(
        static_cast<std::uintptr_t>((static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low)));
    f->Run();
    swapcontext(&f->Own, &f->Caller);  // never comes back
}
#endif

}  // namespace

Fiber::Fiber(std::function<void()> body, std::size_t stackBytes) : impl_(std::make_unique<Impl>()) {
    impl_->Body = std::move(body);
#ifdef BOOTLOAD_FIBER_TSAN
    impl_->TsanOwn = __tsan_create_fiber(0);
#endif
#ifdef _WIN32
    impl_->Handle = CreateFiberEx(0, stackBytes, 0, &FiberEntry, impl_.get());
    if (impl_->Handle == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot make a fiber");
#else
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    impl_->StackBytes = (stackBytes + page - 1) / page * page;
    impl_->MapBytes = impl_->StackBytes + page;
    impl_->Map = mmap(nullptr, impl_->MapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (impl_->Map == MAP_FAILED) {
        impl_->Map = nullptr;
        throw std::system_error(errno, std::generic_category(), "cannot map a fiber's stack");
    }
    // An overflow faults on the guard page instead of writing over whatever lies below.
    mprotect(impl_->Map, page, PROT_NONE);
    impl_->Stack = static_cast<char*>(impl_->Map) + page;
#ifdef BOOTLOAD_FIBER_ASAN
    // The frames of a stack that was here before may still be marked.
    __asan_unpoison_memory_region(impl_->Stack, impl_->StackBytes);
#endif
#ifdef BOOTLOAD_FIBER_OWN_SWITCH
    impl_->OwnSp = FirstFrame(impl_->Stack, impl_->StackBytes, impl_.get());
#else
    if (getcontext(&impl_->Own) != 0) throw std::system_error(errno, std::generic_category(), "getcontext");
    impl_->Own.uc_stack.ss_sp = impl_->Stack;
    impl_->Own.uc_stack.ss_size = impl_->StackBytes;
    impl_->Own.uc_link = nullptr;
    const auto self = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(impl_.get()));
    makecontext(&impl_->Own, reinterpret_cast<void (*)()>(&FiberEntry), 2, static_cast<unsigned>(self >> 32),
                static_cast<unsigned>(self & 0xFFFFFFFFu));
#endif
#endif
}

Fiber::~Fiber() {
#ifdef BOOTLOAD_FIBER_TSAN
    if (impl_->TsanOwn != nullptr) __tsan_destroy_fiber(impl_->TsanOwn);
#endif
#ifdef _WIN32
    if (impl_->Handle != nullptr) DeleteFiber(impl_->Handle);
#else
    if (impl_->Map == nullptr) return;
#ifdef BOOTLOAD_FIBER_ASAN
    __asan_unpoison_memory_region(impl_->Stack, impl_->StackBytes);
#endif
    munmap(impl_->Map, impl_->MapBytes);
#endif
}

void Fiber::Resume() {
    if (impl_->Finished) throw std::logic_error("a finished fiber was resumed");
    impl_->Entering();
#ifdef _WIN32
    // mingw's inline read of the thread's block trips GCC's bounds check at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
    impl_->Caller = GetCurrentFiber();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    SwitchToFiber(impl_->Handle);
#elif defined(BOOTLOAD_FIBER_OWN_SWITCH)
    bootload_fiber_switch(&impl_->CallerSp, impl_->OwnSp);
#else
    swapcontext(&impl_->Caller, &impl_->Own);
#endif
    impl_->Returned();
    if (impl_->Finished && impl_->Error) std::rethrow_exception(std::exchange(impl_->Error, nullptr));
}

void Fiber::Suspend() {
    impl_->Leaving(false);
#ifdef _WIN32
    SwitchToFiber(impl_->Caller);
#elif defined(BOOTLOAD_FIBER_OWN_SWITCH)
    bootload_fiber_switch(&impl_->OwnSp, impl_->CallerSp);
#else
    swapcontext(&impl_->Own, &impl_->Caller);
#endif
    impl_->Arrived(false);
}

bool Fiber::Finished() const noexcept { return impl_->Finished; }

// Empty elsewhere than on Windows.
FiberThread::FiberThread() {  // NOLINT(modernize-use-equals-default)
#ifdef _WIN32
    if (IsThreadAFiber()) return;
    if (ConvertThreadToFiber(nullptr) == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "cannot run fibers");
    converted_ = true;
#endif
}

FiberThread::~FiberThread() {  // NOLINT(modernize-use-equals-default)
#ifdef _WIN32
    if (converted_) ConvertFiberToThread();
#endif
}

}  // namespace bootload
