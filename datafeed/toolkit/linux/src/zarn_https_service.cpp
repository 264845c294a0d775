/*
 * Prepares and performs single HTTPS requests for services reached through an optional proxy.
 * Settings are gathered from the configuration and proxy arguments, a JSON request can be built
 * separately, and https_exchange sends it with a client that lives for that one call.
 */
#include <zarn/private/https_service.h>

#include <zarn/ConfigFile.h>
#include <zarn/HttpClient2.h>
#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/Logger.h>
#include <zarn/private/secret_mask.h>

#include <strings.h>

#include <string>

namespace WOX {

// The cancel flag and time limit are not filled in here, though https_exchange uses both.
HttpsServiceSettings https_service_settings(const ConfigFile& config, const std::string& proxy_host,
                                            const std::string& proxy_user, const std::string& proxy_password)
{
    HttpsServiceSettings settings;
    settings.proxy_host = proxy_host;
    settings.proxy_user = proxy_user;
    settings.proxy_password = proxy_password;
    settings.ca_file = config.get<std::string>("HTTPS_CA_FILE");
    // Anything but an explicit "false" keeps the check: a typing slip must
    // not open the door.
    settings.verify_peer = strcasecmp(config.get<std::string>("HTTPS_VERIFY_PEER").c_str(), "false") != 0;
    return settings;
}

const ConfigFile& config_or_empty(const std::shared_ptr<const ConfigFile>& config)
{
    // Static, so the returned reference stays valid after the call. With a real config, the
    // reference lives only as long as the shared object.
    static const ConfigFile empty;
    return config ? *config : empty;
}

int https_exchange(const HttpsServiceSettings& settings, const HttpRequest2& request, HttpResponse2& response)
{
    HttpClient2 client;
    // Without a proxy host, the proxy user and password are ignored.
    if (!settings.proxy_host.empty()) {
        client.set_proxy(settings.proxy_host, settings.proxy_user, settings.proxy_password);
    }
    client.set_ca_file(settings.ca_file);
    client.set_verify_peer(settings.verify_peer);
    client.set_cancel_flag(settings.cancel);
    if (!settings.verify_peer) {
        // The user info is cut from the URL so that credentials do not reach the log.
        const std::string text = "HTTPS_VERIFY_PEER is false: the certificate of " +
                                 secret_mask::without_user_info(request.url().to_string()) +
                                 " is not checked against a trusted authority\n";
        Logger::log_p(ZARN_LOG_WARN, __FILE__, __LINE__, text.data(), text.size());
    }
    return client.send_request(response, request, settings.time_limit_sec);
}

HttpRequest2 json_post_request(const std::string& host, const std::string& path, const std::string& body)
{
    HttpRequest2 request;
    request.method(HTTPMETHOD_POST).version(HTTPVERSION_11);
    request.url().protocol("https").host(host.c_str()).path(path.c_str());
    request.header().set_helper("Content-Type", "application/json");
    request.set_content(body.data(), body.size());
    return request;
}

// Shortens only bodies above the limit; the byte count in the suffix is that of the full body.
std::string body_for_log(const std::string& body)
{
    if (body.size() <= HTTPS_LOGGED_BODY_MAX) return body;
    return body.substr(0, HTTPS_LOGGED_BODY_MAX) + " ... (" + std::to_string(body.size()) + " bytes)";
}

}  // namespace WOX
