/*
 * Loads a shared library with dlopen, finds the three OpenVPN v3 plugin entry points, and drives
 * them in OpenVPN's order. The plugin is opened once with an argv of its path plus the given
 * arguments, then called once per event with an environment, and its handle is closed on
 * destruction before the library is unloaded. Copying is deleted so that handle and library are
 * released exactly once.
 */
#pragma once

// An OpenVPN plugin hosted as OpenVPN hosts one: loaded, opened with its
// `--plugin` arguments, called per event with an environment, closed.
// Header-only, so the stand-in OpenVPN (fakemanagementpeer) shares it.

#include <openvpn/openvpn-plugin.h>

#include <QByteArray>
#include <QList>

#include <dlfcn.h>
#include <vector>

class PluginHost
{
public:
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
    // and leaves m_library null; the entry points then stay null and isLoaded() is false.
    explicit PluginHost(const QByteArray &path) : m_path(path), m_library(::dlopen(path.constData(), RTLD_NOW))
    {
        if (!m_library)
            return;
        m_open = reinterpret_cast<Open>(::dlsym(m_library, "openvpn_plugin_open_v3"));
        m_func = reinterpret_cast<Func>(::dlsym(m_library, "openvpn_plugin_func_v3"));
        m_close = reinterpret_cast<Close>(::dlsym(m_library, "openvpn_plugin_close_v1"));
    }
    ~PluginHost()
    {
        if (m_handle)
            m_close(m_handle);
        if (m_library)
            ::dlclose(m_library);
    }
    PluginHost(const PluginHost &) = delete;
    PluginHost &operator=(const PluginHost &) = delete;

    // open() and call() use the function pointers without checking them, so callers check this
    // first.
    bool isLoaded() const { return m_open && m_func && m_close; }

    // openvpn_plugin_open_v3 with `arguments` after the path; the event mask
    // the plugin asked for in `mask`.
    int open(const QList<QByteArray> &arguments, int *mask = nullptr)
    {
        // Only pointers are stored, so `arguments` and m_path must stay alive until m_open
        // returns.
        std::vector<const char *> argv{m_path.constData()};
        for (const QByteArray &argument : arguments)
            argv.push_back(argument.constData());
        argv.push_back(nullptr);
        const char *envp[] = {nullptr};
        // The struct is filled by position: an initial mask of UP and ROUTE_UP, the argv above, an
        // empty environment, no callbacks, the OpenSSL API and a fixed OpenVPN version with its
        // major, minor and patch parts.
        openvpn_plugin_args_open_in in{OPENVPN_PLUGIN_MASK(OPENVPN_PLUGIN_UP) | OPENVPN_PLUGIN_MASK(OPENVPN_PLUGIN_ROUTE_UP),
                                       argv.data(), envp, nullptr, SSLAPI_OPENSSL, "2.6.14", 2, 6, "14"};
        openvpn_plugin_args_open_return out{};
        const int result = m_open(OPENVPN_PLUGINv3_STRUCTVER, &in, &out);
        // The handle is kept only on success, so the destructor closes only a plugin that opened.
        if (result == OPENVPN_PLUGIN_FUNC_SUCCESS)
            m_handle = out.handle;
        // `out` starts zeroed, so a plugin that sets no mask reports 0.
        if (mask)
            *mask = out.type_mask;
        return result;
    }

    // openvpn_plugin_func_v3 for one event; blocks as OpenVPN does.
    int call(int type, const QList<QByteArray> &environment)
    {
        std::vector<const char *> envp;
        for (const QByteArray &entry : environment)
            envp.push_back(entry.constData());
        envp.push_back(nullptr);
        const char *argv[] = {m_path.constData(), nullptr};
        // No per-client context and no certificate (depth 0), as for an event that concerns no
        // single client.
        openvpn_plugin_args_func_in in{type, argv, envp.data(), m_handle, nullptr, 0, nullptr};
        openvpn_plugin_args_func_return out{};
        return m_func(OPENVPN_PLUGINv3_STRUCTVER, &in, &out);
    }

private:
    using Open = int (*)(int, const openvpn_plugin_args_open_in *, openvpn_plugin_args_open_return *);
    using Func = int (*)(int, const openvpn_plugin_args_func_in *, openvpn_plugin_args_func_return *);
    using Close = void (*)(openvpn_plugin_handle_t);

    QByteArray m_path;
    void *m_library;
    Open m_open = nullptr;
    Func m_func = nullptr;
    Close m_close = nullptr;
    openvpn_plugin_handle_t m_handle = nullptr;
};
