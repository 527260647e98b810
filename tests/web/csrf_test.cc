/*
 * Checks the decision whether a request comes from another site, made from its Sec-Fetch-Site,
 * Origin, Referer and Host headers and from whether the server is behind TLS. CrossSiteRefusal
 * returns no value when the request may pass and otherwise the reason as text, so the first test
 * compares only presence and the second the wording.
 */
#include "web/csrf.h"

#include <gtest/gtest.h>

namespace xelb::web {
namespace {

TEST(CrossSiteRefusal, SameOriginOrNoBrowserPasses) {
  // A header left out of the initializer is absent, which differs from an empty one: no
  // Sec-Fetch-Site passes, "" is refused.
  struct Case {
    OriginHeaders headers;
    bool behindTLS;
    bool passes;
  };
  const std::string host = "10.1.2.3:8000";
  // The list type is spelled out because nested braces alone give the loop no type to deduce.
  for (const Case& c : std::initializer_list<Case>{
           {{}, false, true},                                     // curl, scripts, Grafana
           {{.host = host}, false, true},
           {{.secFetchSite = "same-origin"}, false, true},
           {{.secFetchSite = "none"}, false, true},
           {{.secFetchSite = "Same-Origin"}, false, true},
           {{.secFetchSite = "same-site", .origin = "http://10.1.2.3:8000", .host = host}, false, false},
           {{.secFetchSite = "cross-site"}, false, false},
           {{.secFetchSite = ""}, false, false},
           {{.origin = "http://10.1.2.3:8000", .host = host}, false, true},
           {{.origin = "https://10.1.2.3:8000", .host = host}, false, true},
           {{.origin = "http://10.1.2.3:8000", .host = host}, true, false},  // behind TLS: https only
           {{.origin = "https://nms.example:443", .host = "NMS.example"}, true, true},
           {{.origin = "http://nms.example", .host = "nms.example:80"}, false, true},
           {{.origin = "http://nms.example", .host = "nms.example:8000"}, false, false},
           {{.origin = "http://10.1.2.3:8001", .host = host}, false, false},
           {{.origin = "http://10.1.2.4:8000", .host = host}, false, false},
           {{.origin = "http://[::1]:8000", .host = "[::1]:8000"}, false, true},
           {{.origin = "http://[::1]:8000", .host = "[::2]:8000"}, false, false},
           {{.origin = "null", .host = host}, false, false},
           {{.origin = "ftp://10.1.2.3:8000", .host = host}, false, false},
           {{.origin = "http://user@10.1.2.3:8000", .host = host}, false, false},
           {{.origin = "http://10.1.2.3:99999", .host = host}, false, false},
           {{.origin = "http://10.1.2.3:8000"}, false, false},  // no Host to compare with
           {{.origin = "http://10.1.2.3:8000", .host = "10.1.2.3:8000x"}, false, false},
           // Origin decides before Referer.
           {{.origin = "http://evil.test", .referer = "http://10.1.2.3:8000/", .host = host}, false, false},
           {{.referer = "http://10.1.2.3:8000/device-list.html?q=1#x", .host = host}, false, true},
           {{.referer = "http://10.1.2.3:8000", .host = host}, false, true},
           {{.referer = "http://evil.test/10.1.2.3:8000/", .host = host}, false, false},
       }) {
    std::optional<std::string> refusal = CrossSiteRefusal(c.headers, c.behindTLS);
    // "-" stands for an absent header in the failure text, so it can be told from an empty one.
    EXPECT_EQ(!refusal, c.passes) << c.headers.secFetchSite.value_or("-") << " " << c.headers.origin.value_or("-")
                                  << " " << c.headers.referer.value_or("-") << " " << c.headers.host.value_or("-")
                                  << ": " << refusal.value_or("passes");
  }
}

TEST(CrossSiteRefusal, SaysWhy) {
  EXPECT_EQ(CrossSiteRefusal({.secFetchSite = "cross-site"}, false), R"(Sec-Fetch-Site is "cross-site")");
  // The hosts are equal and only the ports differ, 9000 against 8000. The reason quotes the Origin
  // as sent and names the Host it was compared with.
  EXPECT_EQ(CrossSiteRefusal({.origin = "http://127.0.0.1:9000", .host = "127.0.0.1:8000"}, false),
            R"(Origin "http://127.0.0.1:9000" is not this server's origin (127.0.0.1:8000))");
}

}  // namespace
}  // namespace xelb::web
