// The few interfaces and identifiers of the Windows UPnP NAT service that
// the gateway uses, declared from their public definitions (natupnp.idl);
// mingw-w64 ships no header for them. Methods are listed in vtable order.
#pragma once

#include "platform/win32/win32.h"

#include <oaidl.h>

namespace sonorix::platform::win::nat {

// {AE1E00AA-3FD5-403C-8A27-2BBDC30CD0E1}
constexpr CLSID CLSID_UPnPNAT = {0xAE1E00AA, 0x3FD5, 0x403C, {0x8A, 0x27, 0x2B, 0xBD, 0xC3, 0x0C, 0xD0, 0xE1}};
// {B171C812-CC76-485A-94D8-B6B3A2794E99}
constexpr IID IID_IUPnPNAT = {0xB171C812, 0xCC76, 0x485A, {0x94, 0xD8, 0xB6, 0xB3, 0xA2, 0x79, 0x4E, 0x99}};
// {CD1F3E77-66D6-4664-82C7-36DBB641D0F1}
constexpr IID IID_IStaticPortMappingCollection = {
    0xCD1F3E77, 0x66D6, 0x4664, {0x82, 0xC7, 0x36, 0xDB, 0xB6, 0x41, 0xD0, 0xF1}};
// {6F10711F-729B-41E5-93B8-F21D0F818DF1}
constexpr IID IID_IStaticPortMapping = {0x6F10711F, 0x729B, 0x41E5, {0x93, 0xB8, 0xF2, 0x1D, 0x0F, 0x81, 0x8D, 0xF1}};

// Calls go through the vtable by position, so the order and signatures here are binary contract.
// IDispatch fills slots 0 to 6 (three from IUnknown, four of its own), which puts
// get_ExternalIPAddress at 7 and EditInternalPort at 17; a method inserted or moved would send
// later calls to the wrong function.
struct IStaticPortMapping : public IDispatch {
    // By COM rules a returned BSTR belongs to the caller, who frees it with SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE get_ExternalIPAddress(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ExternalPort(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InternalPort(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Protocol(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InternalClient(BSTR* value) = 0;
    // VARIANT_BOOL is 16 bits wide and true is -1 (VARIANT_TRUE), so test it against
    // VARIANT_FALSE, not against 1.
    virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE EditInternalClient(BSTR internalClient) = 0;
    virtual HRESULT STDMETHODCALLTYPE Enable(VARIANT_BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE EditDescription(BSTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE EditInternalPort(LONG internalPort) = 0;
};

// External port and protocol together pick out a mapping, in get_Item and Remove alike.
struct IStaticPortMappingCollection : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** value) = 0;
    // The mapping comes back with a reference the caller must Release.
    virtual HRESULT STDMETHODCALLTYPE get_Item(LONG externalPort, BSTR protocol, IStaticPortMapping** mapping) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Remove(LONG externalPort, BSTR protocol) = 0;
    // The strings must be real BSTRs (SysAllocString), since a plain wide literal lacks the length
    // prefix.
    virtual HRESULT STDMETHODCALLTYPE Add(LONG externalPort, BSTR protocol, LONG internalPort, BSTR internalClient,
                                          VARIANT_BOOL enabled, BSTR description, IStaticPortMapping** mapping) = 0;
};

struct IUPnPNAT : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_StaticPortMappingCollection(IStaticPortMappingCollection** value) = 0;
    // IUnknown** stands in for an interface type not declared here; the slot and the pointer-sized
    // argument stay the same.
    virtual HRESULT STDMETHODCALLTYPE get_DynamicPortMappingCollection(IUnknown** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_NATEventManager(IUnknown** value) = 0;
};

}  // namespace sonorix::platform::win::nat
