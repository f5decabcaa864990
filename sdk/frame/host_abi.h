#pragma once
// The binary interface between the plugin host and this library.
//
// This header is shared by both sides of the boundary (the library and any host that loads it), so it
// holds only what crosses it: record layouts, function-table layouts and the calling convention. The
// records the host functions take are defined beside their users; they are only declared here.
//
// It is C as well as C++ (C11 or later), so that a host written in either can include it; the C++-only
// parts (the library's operations on the records) are left out of a C compilation.
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#define KUA_ABI_CHECK(...) static_assert(__VA_ARGS__, #__VA_ARGS__)
#else
#include <stdalign.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#define KUA_ABI_CHECK(...) _Static_assert(__VA_ARGS__, #__VA_ARGS__)
#endif

KUA_ABI_CHECK(sizeof(void*) == 4);   // the host ABI is 32-bit x86: build with the i386 toolchain
KUA_ABI_CHECK(sizeof(double) == 8);  // delays cross the host boundary as 64-bit doubles

// Calling convention of every function that crosses the host boundary, in either direction: the host's
// function table, the callbacks handed to the host (plugin callbacks, endpoint handlers, event and task
// callbacks, stream readers, free functions) and the library's export. Both sides use cdecl (caller
// pops the arguments, result in EAX, or ST0 for a double). It is the i386 default, but spelling it out
// keeps the table correct when a translation unit is built with a different default (-mrtd, -mregparm).
#if defined(__i386__)
#define KUA_HOST_CALL __attribute__((cdecl))
#else
#define KUA_HOST_CALL
#endif

// Records exchanged with the host, defined where they are built and read (host_records.h).
typedef struct PluginHostValue PluginHostValue;          // 12-byte packed tagged value
typedef struct PluginHostField PluginHostField;          // 17-byte member entry of an object value
typedef struct PluginHostResult PluginHostResult;        // 17-byte head of a response {value, error, owns}
typedef struct PluginHostParameter PluginHostParameter;  // 16 bytes {name, value}
typedef struct PluginHostHeader PluginHostHeader;        // 8 bytes {name, value}
typedef struct PluginHostRequest PluginHostRequest;      // 48 bytes
typedef struct PluginHostResponse PluginHostResponse;    // 62 bytes
typedef struct PluginHostEvent PluginHostEvent;          // 24 bytes {name, data, flag, userData}
typedef struct PluginHostApi PluginHostApi;

// Callback given to subscribe: called with each delivered event of the subscribed name. The record and
// its payload belong to the host and are valid only during the call; the subscriber's user data comes
// back in the record's userData word.
typedef void(KUA_HOST_CALL* PluginHostEventCallback)(const PluginHostEvent* event);

// Callback given to schedule: called once, later, on the host's thread, with the user data.
typedef void(KUA_HOST_CALL* PluginHostTaskCallback)(void* userData);

// The ten entries of the host's function table. Each takes the table's own address first. Every entry
// returns a 32-bit word that the library passes back to its caller and never reads; hosts return 0.
//
// 0 Request: fills *response for *request; returns only when the response is filled.
typedef uint32_t(KUA_HOST_CALL* PluginHostRequestFn)(PluginHostApi* api, PluginHostResponse* response,
                                                     const PluginHostRequest* request);
// 1 (not used by the library): two 32-bit values.
typedef uint32_t(KUA_HOST_CALL* PluginHostFunction1Fn)(PluginHostApi* api, uint32_t first, uint32_t second);
// 2 SendEvent: delivers *event to the subscribers of its name. The record stays the caller's.
typedef uint32_t(KUA_HOST_CALL* PluginHostSendEventFn)(PluginHostApi* api, const PluginHostEvent* event);
// 3 Subscribe: flag 0 for resource events, 1 for legacy-service and service-proxy events.
typedef uint32_t(KUA_HOST_CALL* PluginHostSubscribeFn)(PluginHostApi* api, const char* eventName,
                                                       uint32_t hostContext, PluginHostEventCallback callback,
                                                       void* userData, uint32_t flag);
// 4 Unsubscribe: no further events of that name for that context.
typedef uint32_t(KUA_HOST_CALL* PluginHostUnsubscribeFn)(PluginHostApi* api, const char* eventName,
                                                         uint32_t hostContext);
// 5 Schedule: runs callback(userData) once, not before delaySeconds (never negative); flag 0.
typedef uint32_t(KUA_HOST_CALL* PluginHostScheduleFn)(PluginHostApi* api, const char* label,
                                                      PluginHostTaskCallback callback, void* userData,
                                                      double delaySeconds, uint32_t flag);
// 6 Yield: returns after the host has run other pending work, which may call into the library.
typedef uint32_t(KUA_HOST_CALL* PluginHostYieldFn)(PluginHostApi* api);
// 7 BeginWait: opens a cooperative wait (closed by entry 8); flag 0.
typedef uint32_t(KUA_HOST_CALL* PluginHostBeginWaitFn)(PluginHostApi* api, const char* label, uint32_t flag);
// 8 EndWait: closes the innermost wait of entry 7.
typedef uint32_t(KUA_HOST_CALL* PluginHostEndWaitFn)(PluginHostApi* api);
// 9 Log: one finished line; level is a LogLevel (32-bit signed: OKAY 0, WARN 1, ERROR 2, ALWAYS 3).
typedef uint32_t(KUA_HOST_CALL* PluginHostLogFn)(PluginHostApi* api, int32_t level, const char* text);

// The host's function table, reached through word 0 of the handle given to Init. Owned by the host.
struct PluginHostApi {
    PluginHostRequestFn Request;          // 0
    PluginHostFunction1Fn Function1;      // 1
    PluginHostSendEventFn SendEvent;      // 2
    PluginHostSubscribeFn Subscribe;      // 3
    PluginHostUnsubscribeFn Unsubscribe;  // 4
    PluginHostScheduleFn Schedule;        // 5
    PluginHostYieldFn Yield;              // 6
    PluginHostBeginWaitFn BeginWait;      // 7
    PluginHostEndWaitFn EndWait;          // 8
    PluginHostLogFn Log;                  // 9
};

KUA_ABI_CHECK(sizeof(PluginHostApi) == 40);  // ten 32-bit function addresses
KUA_ABI_CHECK(alignof(PluginHostApi) == 4);
KUA_ABI_CHECK(offsetof(PluginHostApi, Request) == 0);
KUA_ABI_CHECK(offsetof(PluginHostApi, Function1) == 4);
KUA_ABI_CHECK(offsetof(PluginHostApi, SendEvent) == 8);
KUA_ABI_CHECK(offsetof(PluginHostApi, Subscribe) == 12);
KUA_ABI_CHECK(offsetof(PluginHostApi, Unsubscribe) == 16);
KUA_ABI_CHECK(offsetof(PluginHostApi, Schedule) == 20);
KUA_ABI_CHECK(offsetof(PluginHostApi, Yield) == 24);
KUA_ABI_CHECK(offsetof(PluginHostApi, BeginWait) == 28);
KUA_ABI_CHECK(offsetof(PluginHostApi, EndWait) == 32);
KUA_ABI_CHECK(offsetof(PluginHostApi, Log) == 36);
