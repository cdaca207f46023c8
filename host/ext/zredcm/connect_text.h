// The native connection text: "(DRIVER=BASE;LOCKTABLE=SHARE|SHRREAD;CATALOG=y;
// schema=(name=N;primarypath='FOLDER'))", read strictly: each key once, no other keys, the
// folder in single quotes with '' for a quote inside it.
#ifndef ZR_ZREDCM_CONNECT_TEXT_H
#define ZR_ZREDCM_CONNECT_TEXT_H

#include <string>
#include <string_view>

namespace zr::zredcm {

struct NativeConnection {
  std::string folder;
  bool writable = false;  // LOCKTABLE=SHARE; SHRREAD only reads
};

enum class ConnectTextResult { Native, Database, Invalid };

// Database means an ODBC or generic SQL driver text, which this host does not serve. The
// reason never repeats the text, which may hold a password.
ConnectTextResult parse_connect_text(std::string_view text, NativeConnection* out,
                                     std::string* reason);

}  // namespace zr::zredcm

#endif
