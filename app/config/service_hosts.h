#pragma once
// Where the maker's web site and services live. One place, so the notices,
// the catalogue entries and the service settings agree.
namespace tarvo::config {

inline constexpr const char* SERVICE_BASE_URL = "https://api.pelsa.app";
inline constexpr const char* WEBSITE_HOME_URL = "https://www.pelsa.app/";
inline constexpr const char* WEBSITE_HOSTS[] = {"pelsa.app", "www.pelsa.app", "pelsa.cn", "www.pelsa.cn"};
inline constexpr const char* DOWNLOAD_HOST = "download.pelsa.app";

}  // namespace tarvo::config
