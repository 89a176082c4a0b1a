#!/usr/bin/python3
"""A browser's visit to the test provider (scripts/peers/oauth_provider.sh).

Given the authorization address a site sent the browser to, it follows the
provider's redirects, signs in as anna on the provider's login form when
asked, and stops at the first redirect that leaves the provider: it prints
"CALLBACK <address>" (the site's callback with the code). When the provider
answers with anything else, it prints "REFUSED <status>".

    outside_login_browser.py AUTHORIZE_ADDRESS CA_FILE
"""
import http.cookiejar
import re
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request

kUser = "anna"
kPassword = "Anna-pass 1"
kMostSteps = 10


class KeepRedirects(urllib.request.HTTPRedirectHandler):
    """Hands every redirect back to the caller instead of following it."""

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


def Open(opener, address, data=None, referer=None):
    request = urllib.request.Request(address, data=data)
    if referer:
        request.add_header("Referer", referer)
    try:
        with opener.open(request, timeout=20) as answer:
            return answer.status, answer.headers, answer.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read().decode("utf-8", "replace")


def main():
    address, ca_file = sys.argv[1], sys.argv[2]
    provider = urllib.parse.urlsplit(address)
    context = ssl.create_default_context(cafile=ca_file)
    opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context),
                                         urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()),
                                         KeepRedirects())
    data = None
    referer = None
    for _ in range(kMostSteps):
        status, headers, body = Open(opener, address, data, referer)
        data = None
        if status in (301, 302, 303, 307):
            target = urllib.parse.urljoin(address, headers["Location"])
            where = urllib.parse.urlsplit(target)
            if (where.scheme, where.netloc) != (provider.scheme, provider.netloc):
                print("CALLBACK " + target)
                return 0
            address = target
            continue
        token = re.search(r'name="csrfmiddlewaretoken" value="([^"]+)"', body)
        if status == 200 and token:
            following = re.search(r'name="next" value="([^"]*)"', body)
            form = {"csrfmiddlewaretoken": token.group(1), "username": kUser, "password": kPassword,
                    "next": following.group(1).replace("&amp;", "&") if following else ""}
            data = urllib.parse.urlencode(form).encode()
            referer = address
            continue
        print("REFUSED %d" % status)
        return 0
    print("REFUSED loop")
    return 0


if __name__ == "__main__":
    sys.exit(main())
