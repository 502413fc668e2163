/*
 * Builds the HTTP client settings for camera requests from the program settings and timing, and a
 * lookup that gives each camera, keyed by MAC, its own credentials when an own-credentials
 * callback is set, or the site's user and password otherwise.
 */
#include "app/camera_access.h"

namespace brenvik::app {

http::HttpClientConfig camera_http_config(const ProgramSettings& settings, const Timing& timing) {
  http::HttpClientConfig config;
  config.user = settings.camera_user;
  config.password = settings.camera_password;
  config.cgi_time_limit_ms = timing.cgi_time_limit_ms;
  return config;
}

http::CredentialsOf camera_credentials(const ProgramSettings& settings, const http::OwnCredentials& own_credentials) {
  return [&settings, &own_credentials](std::string_view mac) {
    const http::BasicCredentials site{settings.camera_user, settings.camera_password};
    return own_credentials ? own_credentials(mac, site) : site;
  };
}

}  // namespace brenvik::app
