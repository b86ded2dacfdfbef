#pragma once
// Vocabulary of the adapter-configuration layer: COM-style status codes, property values and the
// configuration objects a provider hands out. It mirrors the management interface the layer was
// shaped after, so that the inventory and the address changes read the same on every platform.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace ArdoLib {

// Signed 32-bit status; negative means failure. The values are the management interface's own,
// so a status read in a log means the same thing everywhere. Named with a k so that they never
// meet the Windows headers' macros of the same meaning.
using HRESULT = std::int32_t;

constexpr HRESULT StatusCode(std::uint32_t value) {
    return static_cast<HRESULT>(value);
}

inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kFalse = 1;
inline constexpr HRESULT kNoObject = -1;  // the walk's own "nothing came back"
inline constexpr HRESULT kFail = StatusCode(0x80004005);
inline constexpr HRESULT kOutOfMemory = StatusCode(0x8007000E);
inline constexpr HRESULT kInvalidArg = StatusCode(0x80070057);
inline constexpr HRESULT kPointer = StatusCode(0x80004003);
inline constexpr HRESULT kClassNotRegistered = StatusCode(0x80040154);
inline constexpr HRESULT kRpcTooLate = StatusCode(0x80010119);
inline constexpr HRESULT kWbemFailed = StatusCode(0x80041001);
inline constexpr HRESULT kWbemNotFound = StatusCode(0x80041002);
inline constexpr HRESULT kWbemAccessDenied = StatusCode(0x80041003);
inline constexpr HRESULT kWbemProviderFailure = StatusCode(0x80041004);
inline constexpr HRESULT kWbemTypeMismatch = StatusCode(0x80041005);
inline constexpr HRESULT kWbemInvalidParameter = StatusCode(0x80041008);
inline constexpr HRESULT kWbemNotSupported = StatusCode(0x8004100C);
inline constexpr HRESULT kWbemInvalidNamespace = StatusCode(0x8004100E);
inline constexpr HRESULT kWbemInvalidClass = StatusCode(0x80041010);
inline constexpr HRESULT kWbemTransportFailure = StatusCode(0x80041015);
inline constexpr HRESULT kWbemInvalidQuery = StatusCode(0x80041017);
inline constexpr HRESULT kWbemInvalidQueryType = StatusCode(0x80041018);
inline constexpr HRESULT kWbemInvalidMethod = StatusCode(0x8004102E);
inline constexpr HRESULT kWbemInvalidMethodParameters = StatusCode(0x8004102F);

inline bool Failed(HRESULT hr) {
    return hr < 0;
}

inline constexpr std::uint32_t kWbemInfinite = 0xFFFFFFFFu;
inline constexpr std::int32_t kFlagReturnImmediately = 0x10;
inline constexpr std::int32_t kFlagForwardOnly = 0x20;

inline constexpr char kAdapterNamespace[] = "root\\cimv2";
inline constexpr char kAdapterClass[] = "Win32_NetworkAdapterConfiguration";
inline constexpr char kAdapterQueryLanguage[] = "WQL";
inline constexpr char kAdapterQuery[] =
    "SELECT * from Win32_NetworkAdapterConfiguration where IPEnabled = -1";

// A property value: null, boolean, 32-bit integer, text, text array or byte array.
using WbemValue = std::variant<std::monostate, bool, std::int32_t, std::string,
                               std::vector<std::string>, std::vector<std::uint8_t>>;

// One configuration object: an adapter instance, a class definition, or a method's input
// parameters. Property names compare without regard to case, as the management interface does.
class IWbemObject {
public:
    virtual ~IWbemObject() = default;
    virtual HRESULT Get(const std::string& name, WbemValue& value) const = 0;
    virtual HRESULT Put(const std::string& name, const WbemValue& value) = 0;
    // The input-parameter definition of a method; null for a method that takes none.
    virtual HRESULT GetMethod(const std::string& name,
                              std::shared_ptr<IWbemObject>& inSignature) const = 0;
    virtual HRESULT SpawnInstance(std::shared_ptr<IWbemObject>& instance) const = 0;
};

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
    static bool Equal(const std::string& a, const std::string& b) {
        CaseInsensitiveLess less;
        return !less(a, b) && !less(b, a);
    }
};

// The property-bag object both providers use. A definition lists its properties (null values)
// and its methods; an instance spawned from it accepts only the properties it declares.
class CWbemObject : public IWbemObject {
public:
    CWbemObject() = default;
    explicit CWbemObject(bool bInstance) : m_bInstance(bInstance) {}

    HRESULT Get(const std::string& name, WbemValue& value) const override;
    HRESULT Put(const std::string& name, const WbemValue& value) override;
    HRESULT GetMethod(const std::string& name,
                      std::shared_ptr<IWbemObject>& inSignature) const override;
    HRESULT SpawnInstance(std::shared_ptr<IWbemObject>& instance) const override;

    // Building a definition or an instance (no checks: the provider is the author).
    void Set(const std::string& name, WbemValue value) { m_Properties[name] = std::move(value); }
    void AddMethod(const std::string& name, std::shared_ptr<CWbemObject> inSignature) {
        m_Methods[name] = std::move(inSignature);
    }
    const std::map<std::string, WbemValue, CaseInsensitiveLess>& Properties() const {
        return m_Properties;
    }

private:
    bool m_bInstance = false;
    std::map<std::string, WbemValue, CaseInsensitiveLess> m_Properties;
    std::map<std::string, std::shared_ptr<CWbemObject>, CaseInsensitiveLess> m_Methods;
};

// The class definition of adapter configurations with the four methods the program calls.
std::shared_ptr<CWbemObject> MakeAdapterConfigClass();

// The object path of the adapter configuration with the given index.
std::string AdapterObjectPath(std::int32_t index);
// The index named by such a path; false for any other path.
bool ParseAdapterObjectPath(const std::string& path, std::int32_t& index);

// Helpers for providers reading method parameters.
const std::vector<std::string>* AsStringArray(const WbemValue& value);

}  // namespace ArdoLib
