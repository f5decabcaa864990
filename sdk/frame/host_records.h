#pragma once
// Record layouts exchanged with the plugin host.
//
// Everything here is plain data shared by both sides of the boundary: the host program reads and writes
// these bytes directly, so sizes, offsets and packing are fixed (little-endian, 32-bit pointers and
// counts, 1-byte packing) and asserted below. Behaviour on the records (setters, Reset, Free, ...) is
// added as static member operations by their users; fields are camelCase so that operation names stay
// free. Including this header gives the whole ABI: it pulls in the host function table of host_abi.h.
// Like that header it is C as well as C++: a C compilation sees the records without the operations.
#include "sdk/frame/host_abi.h"

#ifdef __cplusplus
#include <string>
#include <type_traits>
#endif

typedef struct PluginHostInfo PluginHostInfo;
typedef struct PluginHostHandle PluginHostHandle;
typedef struct PluginCallbacks PluginCallbacks;
typedef struct PluginHostText PluginHostText;
typedef struct PluginHostBytes PluginHostBytes;
typedef struct PluginHostArray PluginHostArray;
typedef struct PluginHostMembers PluginHostMembers;
typedef struct PluginApiArgument PluginApiArgument;
typedef struct PluginApiFunction PluginApiFunction;
typedef struct PluginApiField PluginApiField;
typedef struct PluginApiEnumValue PluginApiEnumValue;
typedef struct PluginApiType PluginApiType;
typedef struct PluginApiEvent PluginApiEvent;
typedef struct PluginApiArgumentLocation PluginApiArgumentLocation;
typedef struct PluginApiNameList PluginApiNameList;
typedef struct PluginApiEndpoint PluginApiEndpoint;
typedef struct PluginApiDescription PluginApiDescription;

#pragma pack(push, 1)

// ---------------------------------------------------------------------------------------------------
// Entry point, callback table and handle

// The seven words given to the library's export. The host fills words 0-2 with its plugin API version;
// the library overwrites all seven. Words 3-6 point into the plugin and stay valid until Shutdown.
struct PluginHostInfo {
    uint32_t apiMajor;                  // word 0
    uint32_t apiMinor;                  // word 1
    uint32_t apiPatch;                  // word 2
    PluginCallbacks* callbacks;         // word 3
    void* instance;                     // word 4: first argument of every callback
    const char* shortName;              // word 5
    PluginApiDescription* description;  // word 6
};

// The library's only export, e.g. load_kua_matchmaking. It returns nothing: a library that cannot load
// leaves words 3-6 as the host filled them.
typedef void(KUA_HOST_CALL* PluginLoadFunction)(PluginHostInfo* info);

// Word 0: the host's function table; word 1: an opaque host context, handed back in subscribe,
// unsubscribe and request calls. The host keeps the handle alive and unchanged until Shutdown.
struct PluginHostHandle {
    PluginHostApi* api;
    uint32_t hostContext;
};

typedef bool(KUA_HOST_CALL* PluginInitFunction)(void* instance, const PluginHostHandle* handle);
typedef void(KUA_HOST_CALL* PluginShutdownFunction)(void* instance);
// Writes fourteen 32-bit words: six 64-bit counters, low word first, then two zero words.
typedef void(KUA_HOST_CALL* PluginMemoryStatsFunction)(void* instance, uint32_t* out);

#ifdef __cplusplus
inline constexpr uint32_t kPluginMemoryStatsWords = 14;
#else
enum { kPluginMemoryStatsWords = 14 };
#endif

struct PluginCallbacks {
    PluginInitFunction init;
    PluginShutdownFunction shutdown;
    PluginMemoryStatsFunction getMemoryStats;

#ifdef __cplusplus
    // The library's three callbacks, defined in sdk/frame/app_module.cpp. Init runs AppModule::Init on the
    // instance; Shutdown runs the virtual Shutdown and then destroys the instance; GetMemoryStats ignores
    // the instance and writes the fourteen words of the process-wide memory counters.
    static bool KUA_HOST_CALL Init(void* instance, const PluginHostHandle* handle);
    static void KUA_HOST_CALL Shutdown(void* instance);
    static void KUA_HOST_CALL GetMemoryStats(void* instance, uint32_t* out);
#endif
};

// ---------------------------------------------------------------------------------------------------
// Host values

#ifdef __cplusplus
enum class PluginHostValueKind : uint32_t {
    Null = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Float = 4,
    String = 5,       // borrowed text
    OwnedString = 6,  // text owned by the value
    Blob = 7,         // borrowed bytes
    OwnedBlob = 8,    // bytes owned by the value
    Collection = 9,   // array of PluginHostValue
    Structure = 10,   // array of PluginHostField
};
#else
// The same codes for C: the kind word of a value.
typedef uint32_t PluginHostValueKind;
enum {
    PluginHostValueKind_Null = 0,
    PluginHostValueKind_Bool = 1,
    PluginHostValueKind_Signed = 2,
    PluginHostValueKind_Unsigned = 3,
    PluginHostValueKind_Float = 4,
    PluginHostValueKind_String = 5,
    PluginHostValueKind_OwnedString = 6,
    PluginHostValueKind_Blob = 7,
    PluginHostValueKind_OwnedBlob = 8,
    PluginHostValueKind_Collection = 9,
    PluginHostValueKind_Structure = 10,
};
#endif

// Payloads of the pointer kinds. Texts are NUL-terminated; their length word is written but not trusted.
struct PluginHostText {
    const char* text;
    uint32_t length;
};
struct PluginHostBytes {
    const uint8_t* data;
    uint32_t count;
};
struct PluginHostArray {
    PluginHostValue* items;
    uint32_t count;
};
struct PluginHostMembers {
    PluginHostField* fields;
    uint32_t count;
};

// 12-byte tagged value; zero-filled it is a valid Null.
struct PluginHostValue {
    PluginHostValueKind kind;
    union {
        uint8_t raw[8];  // first, so that value-initialisation zeroes the whole payload
        uint8_t boolValue;
        int64_t signedValue;
        uint64_t unsignedValue;
        double floatValue;
        PluginHostText string;        // String, OwnedString
        PluginHostBytes blob;         // Blob, OwnedBlob
        PluginHostArray collection;   // Collection
        PluginHostMembers structure;  // Structure
    };

#ifdef __cplusplus
    // The plugin's operations on host values, defined in sdk/frame/host_value.cpp. Owned buffers come
    // from HostAllocator and go back to it; borrowed texts and bytes are never freed.

    // Releases what the value owns, recursively, and zeroes all 12 bytes (the kind becomes Null).
    static void Reset(PluginHostValue* value);
    // Each setter Resets the value first.
    static void SetBool(PluginHostValue* value, uint8_t flag);
    static void SetSigned(PluginHostValue* value, int64_t number);
    static void SetUnsigned(PluginHostValue* value, uint64_t number);
    // OwnedString holding a copy of text (a null text copies as ""). False, leaving the value Null, when
    // no memory is left.
    static bool SetString(PluginHostValue* value, const char* text);
    // OwnedBlob holding a copy of the count bytes (none when data is null). False, leaving the value
    // Null, when no memory is left.
    static bool SetBlob(PluginHostValue* value, const uint8_t* data, uint32_t count);
    // Adopt an array allocated with HostAllocator; it is released by Reset.
    static void SetCollection(PluginHostValue* value, PluginHostValue* items, uint32_t count);
    static void SetStructure(PluginHostValue* value, PluginHostField* fields, uint32_t count);
#endif
};

// One member of a Structure value.
struct PluginHostField {
    const char* key;
    PluginHostValue value;
    uint8_t ownsKey;  // non-zero: the key text belongs to the field
};

// Head of a response; standalone copies carry the status of a conversion.
struct PluginHostResult {
    PluginHostValue value;
    const char* error;  // null when there is no error
    uint8_t ownsError;  // non-zero: the error text belongs to the record

#ifdef __cplusplus
    // Resets the value and stores a copy of message as the owned error (an earlier owned error is
    // released). Defined in sdk/frame/host_value.cpp.
    static void SetError(PluginHostResult* result, const std::string& message);
    // Releases a standalone result: Reset of the value, the error text when owned, then all 17 bytes
    // zeroed.
    static void Reset(PluginHostResult* result);
#endif
};

// ---------------------------------------------------------------------------------------------------
// Events

struct PluginHostEvent {
    const char* name;
    PluginHostValue data;
    uint32_t flag;   // 0 when the plugin sends; not read on delivery
    void* userData;  // on delivery: the user data given to subscribe; 0 when the plugin sends
};

// ---------------------------------------------------------------------------------------------------
// Requests and responses

struct PluginHostParameter {
    const char* name;  // null for a positional parameter
    PluginHostValue value;
};

struct PluginHostHeader {
    const char* name;
    const char* value;
};

struct PluginHostRequest {
    uint32_t method;  // HTTP method code: Delete 1, Get 2, Head 3, Options 4, Patch 5, Post 6, Put 7, Other 8
    const char* url;
    PluginHostParameter* parameters;
    uint32_t parameterCount;
    void* dispatchRecord;  // to an endpoint: the word at offset 8 of its endpoint record; 0 outgoing
    PluginHostHeader* headers;
    uint32_t headerCount;
    const char* contentType;
    const uint8_t* body;
    uint32_t bodyLength;
    uint32_t hostContext;
    const char* methodName;  // method code 8 only
};

// Reads up to *length bytes (the capacity on entry) into buffer; gives back the count read and whether
// more follows. False means a read error.
typedef bool(KUA_HOST_CALL* PluginHostStreamRead)(void* stream, uint8_t* buffer, uint32_t* length,
                                                  bool* more);
typedef void(KUA_HOST_CALL* PluginHostStreamRelease)(void* stream);
// Releases what the writer of the response allocated in it.
typedef void(KUA_HOST_CALL* PluginHostResponseFree)(PluginHostResponse* response);

struct PluginHostResponse {
    PluginHostResult result;  // body value, error text, owns-error
    uint8_t contentFlag;
    uint32_t contentKind;  // 1, 2 or 3; else 0
    uint32_t status;       // HTTP status; 0 leaves the status to the host
    const char* statusText;
    PluginHostHeader* headerPairs;
    uint32_t headerCount;
    PluginHostStreamRead readStream;  // non-null: the body is a stream
    PluginHostStreamRelease releaseStream;
    uint64_t streamSize;  // announced size of the streamed body
    void* stream;
    PluginHostResponseFree free;

#ifdef __cplusplus
    // The library's free function of the responses it writes (Drex::FreeHostResponse).
    static void KUA_HOST_CALL Free(PluginHostResponse* response);
#endif
};

// ---------------------------------------------------------------------------------------------------
// API description. Every record array is also a chain through the pointer at offset 0 (0 in the last
// record); texts are never null (an absent text is ""); an array whose count is 0 is not to be followed.

typedef void(KUA_HOST_CALL* PluginApiEndpointHandler)(PluginHostResponse* response,
                                                      const PluginHostRequest* request);

struct PluginApiArgument {
    PluginApiArgument* next;
    const char* name;
    const char* description;
    uint32_t kind;  // binding kind 1..19, else 0
    uint32_t elementKind;
    const char* typeName;
    uint8_t optional;
};

struct PluginApiFunction {
    PluginApiFunction* next;
    uint32_t reserved;     // 0
    void* dispatchRecord;  // 0 here; the dispatch record in an endpoint's copy
    const char* name;
    const char* nameSpace;
    PluginApiArgument* arguments;
    uint32_t argumentCount;
    uint32_t resultKind;
    uint32_t resultElementKind;
    const char* resultTypeName;
    const char* description;
    const char* help;
    uint8_t threadSafe;
    const char* async;  // the result record's name for an asynchronous function, else ""
    const char* const* tags;
    uint32_t tagCount;
};

struct PluginApiField {
    PluginApiField* next;
    const char* name;
    const char* description;
    uint32_t offset;  // in the native record
    uint32_t kind;
    uint32_t elementKind;
    const char* typeName;
    uint8_t optional;
};

struct PluginApiEnumValue {
    PluginApiEnumValue* next;
    const char* name;
    const char* description;
    int32_t value;
};

struct PluginApiType {
    PluginApiType* next;
    const char* name;
    const char* nameSpace;
    uint32_t size;  // of the native type, in bytes
    const char* description;
    const char* const* tags;
    uint32_t tagCount;
    PluginApiField* fields;      // when the type has fields, else 0
    PluginApiEnumValue* values;  // when the type has no fields, else 0
    uint32_t count;              // field count, or enumerator count
};

struct PluginApiEvent {
    PluginApiEvent* next;
    const char* name;
    const char* nameSpace;
    const char* dataType;  // registered name of the event's data type
    const char* description;
    const char* const* tags;
    uint32_t tagCount;
};

struct PluginApiArgumentLocation {
    PluginApiArgumentLocation* next;  // a chain without a count
    uint32_t location;                // Query 1, Path 2, Header 4, Body 5; else 0
};

struct PluginApiNameList {
    PluginApiNameList* next;
    const char* const* names;
    uint32_t count;
};

// The first 61 bytes are a copy of the endpoint's PluginApiFunction, except that next leads to the next
// endpoint record and dispatchRecord to the endpoint's dispatch record, which the host hands back in
// PluginHostRequest::dispatchRecord of every request to this endpoint.
struct PluginApiEndpoint {
    PluginApiEndpoint* next;
    uint32_t reserved;
    void* dispatchRecord;
    const char* name;
    const char* nameSpace;
    PluginApiArgument* arguments;
    uint32_t argumentCount;
    uint32_t resultKind;
    uint32_t resultElementKind;
    const char* resultTypeName;
    const char* description;
    const char* help;
    uint8_t threadSafe;
    const char* async;
    const char* const* tags;
    uint32_t tagCount;
    PluginApiEndpointHandler handler;
    PluginApiArgumentLocation* locations;
    const char* path;  // route template
    uint32_t method;   // HTTP method code 1..8, else 0
    uint8_t flag;
    PluginApiNameList* nameLists;
    uint32_t nameListCount;
    const char* methodName;
};

struct PluginApiDescription {
    PluginApiEndpoint* endpoints;
    uint32_t endpointCount;
    PluginApiType* types;
    uint32_t typeCount;
    PluginApiEvent* events;
    uint32_t eventCount;
};

#pragma pack(pop)

// ---------------------------------------------------------------------------------------------------
// Layout checks

KUA_ABI_CHECK(sizeof(PluginHostInfo) == 28);
KUA_ABI_CHECK(offsetof(PluginHostInfo, callbacks) == 12);
KUA_ABI_CHECK(offsetof(PluginHostInfo, instance) == 16);
KUA_ABI_CHECK(offsetof(PluginHostInfo, shortName) == 20);
KUA_ABI_CHECK(offsetof(PluginHostInfo, description) == 24);

KUA_ABI_CHECK(sizeof(PluginHostHandle) == 8);
KUA_ABI_CHECK(offsetof(PluginHostHandle, hostContext) == 4);

KUA_ABI_CHECK(sizeof(PluginCallbacks) == 12);
KUA_ABI_CHECK(offsetof(PluginCallbacks, shutdown) == 4);
KUA_ABI_CHECK(offsetof(PluginCallbacks, getMemoryStats) == 8);

KUA_ABI_CHECK(sizeof(PluginHostValueKind) == 4);
KUA_ABI_CHECK(sizeof(PluginHostValue) == 12);
KUA_ABI_CHECK(alignof(PluginHostValue) == 1);
KUA_ABI_CHECK(offsetof(PluginHostValue, kind) == 0);
KUA_ABI_CHECK(offsetof(PluginHostValue, raw) == 4);
KUA_ABI_CHECK(offsetof(PluginHostValue, boolValue) == 4);
KUA_ABI_CHECK(offsetof(PluginHostValue, signedValue) == 4);
KUA_ABI_CHECK(offsetof(PluginHostValue, unsignedValue) == 4);
KUA_ABI_CHECK(offsetof(PluginHostValue, floatValue) == 4);
KUA_ABI_CHECK(offsetof(PluginHostValue, string) == 4);
KUA_ABI_CHECK(offsetof(PluginHostValue, blob) == 4);
KUA_ABI_CHECK(offsetof(PluginHostValue, collection) == 4);
KUA_ABI_CHECK(offsetof(PluginHostValue, structure) == 4);
KUA_ABI_CHECK(sizeof(PluginHostText) == 8 && sizeof(PluginHostBytes) == 8);
KUA_ABI_CHECK(sizeof(PluginHostArray) == 8 && sizeof(PluginHostMembers) == 8);
KUA_ABI_CHECK(offsetof(PluginHostValue, string) + offsetof(PluginHostText, length) == 8);
KUA_ABI_CHECK(offsetof(PluginHostValue, blob) + offsetof(PluginHostBytes, count) == 8);
KUA_ABI_CHECK(offsetof(PluginHostValue, collection) + offsetof(PluginHostArray, count) == 8);
KUA_ABI_CHECK(offsetof(PluginHostValue, structure) + offsetof(PluginHostMembers, count) == 8);
#ifdef __cplusplus
static_assert(std::is_standard_layout_v<PluginHostValue>);
static_assert(std::is_trivially_copyable_v<PluginHostValue>);
#endif

KUA_ABI_CHECK(sizeof(PluginHostField) == 17);
KUA_ABI_CHECK(alignof(PluginHostField) == 1);
KUA_ABI_CHECK(offsetof(PluginHostField, key) == 0);
KUA_ABI_CHECK(offsetof(PluginHostField, value) == 4);
KUA_ABI_CHECK(offsetof(PluginHostField, ownsKey) == 16);
#ifdef __cplusplus
static_assert(std::is_standard_layout_v<PluginHostField>);
static_assert(std::is_trivially_copyable_v<PluginHostField>);
#endif

KUA_ABI_CHECK(sizeof(PluginHostResult) == 17);
KUA_ABI_CHECK(offsetof(PluginHostResult, value) == 0);
KUA_ABI_CHECK(offsetof(PluginHostResult, error) == 12);
KUA_ABI_CHECK(offsetof(PluginHostResult, ownsError) == 16);
#ifdef __cplusplus
static_assert(std::is_standard_layout_v<PluginHostResult>);
static_assert(std::is_trivially_copyable_v<PluginHostResult>);
#endif

KUA_ABI_CHECK(sizeof(PluginHostEvent) == 24);
KUA_ABI_CHECK(offsetof(PluginHostEvent, data) == 4);
KUA_ABI_CHECK(offsetof(PluginHostEvent, flag) == 16);
KUA_ABI_CHECK(offsetof(PluginHostEvent, userData) == 20);

KUA_ABI_CHECK(sizeof(PluginHostParameter) == 16);
KUA_ABI_CHECK(offsetof(PluginHostParameter, value) == 4);
KUA_ABI_CHECK(sizeof(PluginHostHeader) == 8);

KUA_ABI_CHECK(sizeof(PluginHostRequest) == 48);
KUA_ABI_CHECK(offsetof(PluginHostRequest, url) == 4);
KUA_ABI_CHECK(offsetof(PluginHostRequest, parameters) == 8);
KUA_ABI_CHECK(offsetof(PluginHostRequest, parameterCount) == 12);
KUA_ABI_CHECK(offsetof(PluginHostRequest, dispatchRecord) == 16);
KUA_ABI_CHECK(offsetof(PluginHostRequest, headers) == 20);
KUA_ABI_CHECK(offsetof(PluginHostRequest, headerCount) == 24);
KUA_ABI_CHECK(offsetof(PluginHostRequest, contentType) == 28);
KUA_ABI_CHECK(offsetof(PluginHostRequest, body) == 32);
KUA_ABI_CHECK(offsetof(PluginHostRequest, bodyLength) == 36);
KUA_ABI_CHECK(offsetof(PluginHostRequest, hostContext) == 40);
KUA_ABI_CHECK(offsetof(PluginHostRequest, methodName) == 44);

KUA_ABI_CHECK(sizeof(PluginHostResponse) == 62);
KUA_ABI_CHECK(offsetof(PluginHostResponse, result) == 0);
KUA_ABI_CHECK(offsetof(PluginHostResponse, contentFlag) == 17);
KUA_ABI_CHECK(offsetof(PluginHostResponse, contentKind) == 18);
KUA_ABI_CHECK(offsetof(PluginHostResponse, status) == 22);
KUA_ABI_CHECK(offsetof(PluginHostResponse, statusText) == 26);
KUA_ABI_CHECK(offsetof(PluginHostResponse, headerPairs) == 30);
KUA_ABI_CHECK(offsetof(PluginHostResponse, headerCount) == 34);
KUA_ABI_CHECK(offsetof(PluginHostResponse, readStream) == 38);
KUA_ABI_CHECK(offsetof(PluginHostResponse, releaseStream) == 42);
KUA_ABI_CHECK(offsetof(PluginHostResponse, streamSize) == 46);
KUA_ABI_CHECK(offsetof(PluginHostResponse, stream) == 54);
KUA_ABI_CHECK(offsetof(PluginHostResponse, free) == 58);

KUA_ABI_CHECK(sizeof(PluginApiDescription) == 24);
KUA_ABI_CHECK(offsetof(PluginApiDescription, endpointCount) == 4);
KUA_ABI_CHECK(offsetof(PluginApiDescription, types) == 8);
KUA_ABI_CHECK(offsetof(PluginApiDescription, typeCount) == 12);
KUA_ABI_CHECK(offsetof(PluginApiDescription, events) == 16);
KUA_ABI_CHECK(offsetof(PluginApiDescription, eventCount) == 20);

KUA_ABI_CHECK(sizeof(PluginApiArgument) == 25);
KUA_ABI_CHECK(offsetof(PluginApiArgument, kind) == 12);
KUA_ABI_CHECK(offsetof(PluginApiArgument, typeName) == 20);
KUA_ABI_CHECK(offsetof(PluginApiArgument, optional) == 24);

KUA_ABI_CHECK(sizeof(PluginApiFunction) == 61);
KUA_ABI_CHECK(offsetof(PluginApiFunction, dispatchRecord) == 8);
KUA_ABI_CHECK(offsetof(PluginApiFunction, name) == 12);
KUA_ABI_CHECK(offsetof(PluginApiFunction, nameSpace) == 16);
KUA_ABI_CHECK(offsetof(PluginApiFunction, arguments) == 20);
KUA_ABI_CHECK(offsetof(PluginApiFunction, argumentCount) == 24);
KUA_ABI_CHECK(offsetof(PluginApiFunction, resultKind) == 28);
KUA_ABI_CHECK(offsetof(PluginApiFunction, resultElementKind) == 32);
KUA_ABI_CHECK(offsetof(PluginApiFunction, resultTypeName) == 36);
KUA_ABI_CHECK(offsetof(PluginApiFunction, description) == 40);
KUA_ABI_CHECK(offsetof(PluginApiFunction, help) == 44);
KUA_ABI_CHECK(offsetof(PluginApiFunction, threadSafe) == 48);
KUA_ABI_CHECK(offsetof(PluginApiFunction, async) == 49);
KUA_ABI_CHECK(offsetof(PluginApiFunction, tags) == 53);
KUA_ABI_CHECK(offsetof(PluginApiFunction, tagCount) == 57);

KUA_ABI_CHECK(sizeof(PluginApiField) == 29);
KUA_ABI_CHECK(offsetof(PluginApiField, offset) == 12);
KUA_ABI_CHECK(offsetof(PluginApiField, kind) == 16);
KUA_ABI_CHECK(offsetof(PluginApiField, elementKind) == 20);
KUA_ABI_CHECK(offsetof(PluginApiField, typeName) == 24);
KUA_ABI_CHECK(offsetof(PluginApiField, optional) == 28);

KUA_ABI_CHECK(sizeof(PluginApiEnumValue) == 16);
KUA_ABI_CHECK(offsetof(PluginApiEnumValue, value) == 12);

KUA_ABI_CHECK(sizeof(PluginApiType) == 40);
KUA_ABI_CHECK(offsetof(PluginApiType, size) == 12);
KUA_ABI_CHECK(offsetof(PluginApiType, description) == 16);
KUA_ABI_CHECK(offsetof(PluginApiType, tags) == 20);
KUA_ABI_CHECK(offsetof(PluginApiType, tagCount) == 24);
KUA_ABI_CHECK(offsetof(PluginApiType, fields) == 28);
KUA_ABI_CHECK(offsetof(PluginApiType, values) == 32);
KUA_ABI_CHECK(offsetof(PluginApiType, count) == 36);

KUA_ABI_CHECK(sizeof(PluginApiEvent) == 28);
KUA_ABI_CHECK(offsetof(PluginApiEvent, dataType) == 12);
KUA_ABI_CHECK(offsetof(PluginApiEvent, description) == 16);
KUA_ABI_CHECK(offsetof(PluginApiEvent, tags) == 20);
KUA_ABI_CHECK(offsetof(PluginApiEvent, tagCount) == 24);

KUA_ABI_CHECK(sizeof(PluginApiArgumentLocation) == 8);
KUA_ABI_CHECK(sizeof(PluginApiNameList) == 12);
KUA_ABI_CHECK(offsetof(PluginApiNameList, names) == 4);
KUA_ABI_CHECK(offsetof(PluginApiNameList, count) == 8);

// The endpoint head mirrors PluginApiFunction byte for byte.
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, dispatchRecord) == offsetof(PluginApiFunction, dispatchRecord));
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, name) == offsetof(PluginApiFunction, name));
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, arguments) == offsetof(PluginApiFunction, arguments));
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, resultTypeName) == offsetof(PluginApiFunction, resultTypeName));
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, threadSafe) == offsetof(PluginApiFunction, threadSafe));
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, async) == offsetof(PluginApiFunction, async));
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, tagCount) == offsetof(PluginApiFunction, tagCount));
KUA_ABI_CHECK(sizeof(PluginApiEndpoint) == 90);
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, handler) == 61);
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, locations) == 65);
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, path) == 69);
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, method) == 73);
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, flag) == 77);
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, nameLists) == 78);
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, nameListCount) == 82);
KUA_ABI_CHECK(offsetof(PluginApiEndpoint, methodName) == 86);
