// The edge of every procedure plug-ins call through a C function pointer: nothing thrown
// inside the host crosses it into the plug-in's C frames. Out of memory answers the host's
// memory code (-108), any other exception the procedure's bad-parameter code; a procedure
// that answers no code answers null, false, 0 or nothing.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <pluginapi/PluginAPI.h>

namespace host {

// A procedure's name as a template argument: the name the failure injection knows it by.
template <size_t N>
struct ProcName {
    char text[N];
    constexpr ProcName(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// Throws std::bad_alloc where the current session's injection fails this call of `proc`,
// as its first allocation would.
void injectedAllocation(const char* proc);

// Whether `proc` may run on this thread: the handle, buffer, string and reference procedures,
// progress, abort and the basic suite on any (their state is locked); every other one only on
// the thread of the session, which the host calls plug-ins on.
bool callableHere(const char* proc);

// What a procedure answers when it cannot finish: `code` for one that returns an error code,
// `zero` for one whose integer result is a size or a count.
enum class Answer { code, zero };

template <class R, Answer A>
R failed(bool outOfMemory) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (A == Answer::code && std::is_same_v<R, OSErr>) {
        return outOfMemory ? OSErr(memFullErr) : OSErr(paramErr);
    } else if constexpr (A == Answer::code && std::is_same_v<R, SPErr>) {
        return outOfMemory ? kSPOutOfMemoryError : kSPBadParameterError;
    } else {
        return R{};
    }
}

template <class>
struct EdgeOf;
template <class R, class... Args>
struct EdgeOf<R (*)(Args...)> {
    template <ProcName Name, R (*Proc)(Args...), Answer A>
    static R call(Args... args) noexcept {
        if (!callableHere(Name.text)) return failed<R, A>(false);
        try {
            injectedAllocation(Name.text);
            return Proc(args...);
        } catch (const std::bad_alloc&) {
            return failed<R, A>(true);
        } catch (const std::length_error&) {  // a string or vector past its largest size
            return failed<R, A>(true);
        } catch (...) {
            return failed<R, A>(false);
        }
    }
};

template <ProcName Name, auto Proc, Answer A = Answer::code>
inline constexpr auto edge = &EdgeOf<decltype(Proc)>::template call<Name, Proc, A>;

}  // namespace host

// The procedure `proc` behind its edge, known to the injection by its own name.
#define HOST_EDGE(proc) (::host::edge<#proc, proc>)
#define HOST_EDGE_SIZE(proc) (::host::edge<#proc, proc, ::host::Answer::zero>)
