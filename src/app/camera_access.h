#pragma once
#include "app/settings.h"
#include "app/timing.h"
#include "http/camera_http.h"

namespace brenvik::app {

// The client settings of every camera request: the site's credentials, the CGI time limit.
http::HttpClientConfig camera_http_config(const ProgramSettings& settings, const Timing& timing);

// Each camera's own credentials over the site default; refers to both, which must outlive it.
http::CredentialsOf camera_credentials(const ProgramSettings& settings, const http::OwnCredentials& own_credentials);

}  // namespace brenvik::app
