#pragma once

// The program's web addresses: the home page and the contact page, shown on
// the links panel and opened by the Help menu.
namespace gleanwell::links {

inline constexpr const char *kHomePage = "https://www.example.org/gleanwell/";
inline constexpr const char *kContactPage = "https://www.example.org/gleanwell/contact/";

} // namespace gleanwell::links
