#!/usr/bin/env python3
"""Writes the document-action seeds of actions_request_fuzz: the requests of
the document actions' test tables (keys past 2^63, the transactional flag,
an envelope id holding markup, erase and remove by an administrator and a
clerk, pseudo-documents with converting and failing children) as the bytes
the fuzz target reads them from. Run it again after changing a seed or the
target's word lists below; its output is committed.

The target draws every choice with FuzzedDataProvider from the end of the
input, one byte each (every range is below 256), so a seed is its list of
choices reversed. The word lists are those of actions_request_fuzz.cpp."""
import os
import sys

NAMES = ["rand", "uuid", "get-key", "max-key", "get-temp", "set-temp", "mimes", "action", "live", "login", "logout",
         "do-import", "do-nothing", "undo", "undone", "Login", "x:rand", "frobnicate", "get-document", "get-history",
         "save-document", "erase-document", "remove-document", "get-pseudo-document", "save-pseudo-document",
         "set-metadata", "sql-query", "get-settings", "save-settings", "general-lock", "admin-unlock",
         "send-message", "get-messages", "confirm-message", "oauth-test", "refresh-bearer"]
DOCUMENT_CHILDREN = ["document", "list", "orders", "Orders", "item", "a1", "b"]
DOCUMENT_ATTRIBUTES = ["dkey", "id", "type", "opt-roles", "pdk", "hist-label"]
ATTRIBUTES = ["target", "output", "from", "to", "repeat", "unique", "size", "version", "string", "count", "doc",
              "field", "xdsid", "opt-roles", "delete", "ext", "mime", "replace", "type", "envelope", "id",
              "transactional", "test", "test-where", "note"]
OAUTH_ATTRIBUTES = ["type", "head-type", "scope", "url", "client-id", "head-uid", "head-pwd", "body-uid", "body-pwd",
                    "client-secret", "source", "head-dmn", "code", "refresh", "redirect-uri", "profile"]
VALUES = ["memory", "both", "Memory", "true", "TRUE", "orders", "number", "line", "pdk", "hex", "base64", "short",
          "ulong", "1,2,3", "", "-1", "0", "3", "5", "101", "103", "65535", "9223372036854775807",
          "9223372036854775808", "-9223372036854775808", "1025", "only", "history", "Actual"]
PIECES = ["<", ">", "&", "\"", "'", "a", "1", " ", "ž", "Ř", "\U0001F600", "]]>", "&amp;"]

ADMIN, CLERK = 1, 2


def Value(text):
    """A value from the list, or made of at most six pieces."""
    if text in VALUES:
        return [1, VALUES.index(text)]
    pieces = []
    rest = text
    while rest:
        piece = max((p for p in PIECES if rest.startswith(p)), key=len)
        pieces.append(PIECES.index(piece))
        rest = rest[len(piece):]
    assert len(pieces) <= 6, text
    return [0, len(pieces)] + pieces


def Attributes(names, pairs):
    choices = [len(pairs)]
    for name, value in pairs:
        choices += [names.index(name)] + Value(value)
    return choices


def Action(name, attributes=(), children=None):
    """`children` is a list of (name, attributes) for the document actions."""
    choices = [NAMES.index(name)] + Attributes(ATTRIBUTES, attributes)
    if children is None:
        return choices + [0, 0]  # neither children nor a text
    choices += [1, len(children)]
    for child, pairs in children:
        choices += [DOCUMENT_CHILDREN.index(child)] + Attributes(DOCUMENT_ATTRIBUTES, pairs)
    return choices


def OAuthAction(name, attributes=()):
    """oauth-test or refresh-bearer with none of the common attributes, at most
    four of their own, no text."""
    assert len(attributes) <= 4
    return [NAMES.index(name), 0] + Attributes(OAUTH_ATTRIBUTES, attributes) + [0]


def OAuthAnswer(granted, refresh=0, lifetime=None):
    """The token request's scripted answer, drawn when it is made: whether
    it is granted, with a refresh token, and its lifetime (five bytes, most
    significant first) or none; the captures stay empty."""
    choices = [granted, refresh]
    if lifetime is None:
        return choices + [0]
    return choices + [1] + list(lifetime.to_bytes(5, "big"))


def OAuthRequest(actions, answer, user=ADMIN):
    """A request of the OAuth actions: databases that do not open first, then
    as Request; after it the erase's defaults, an exchange of send-request
    that is not sent and no send-request elements, stored actions whose
    database opens, and the token request's answer."""
    after = Erase() + [0, 0, 0, 0, 0] + [0] + [1, 0, 0] + answer
    return bytes(reversed([0] + list(reversed(Request(actions, user=user, erase=after)))))


def Erase(kind=0, trash=0, marks=(0, 0), listed=1, references=0, failing=None):
    """The erase's scripted connections, drawn after the request: the type's
    removal kind and trash bit, the deleted mark of each connection, whether
    main lists the document, the reference rows, and a failing erase routine
    ("main" or "archive")."""
    choices = [kind, trash, marks[0], marks[1], listed, references]
    choices += [1] if failing is None else [0, 1 if failing == "main" else 0]
    return choices


def Request(actions, user=ADMIN, opt_roles=None, erase=()):
    choices = [user, 1, 0]  # the user, a complete login, the depth 10
    choices += [0] if opt_roles is None else [1] + Value(opt_roles)
    choices.append(len(actions))
    for action in actions:
        choices += action
    choices += list(erase)
    return bytes(reversed(choices))


SEEDS = {
    "doc_get_keys": Request([Action("get-document", [("type", "<\"")], [
        ("document", [("dkey", "a"), ("type", "orders")]),
        ("document", [("dkey", "9223372036854775808"), ("type", "orders")]),
        ("document", [("dkey", "3"), ("type", "line")]),
    ])]),
    "doc_history_list": Request([Action("get-history", [("opt-roles", "3")], [
        ("list", [("dkey", "3"), ("type", "orders")]),
        ("document", [("dkey", "9223372036854775807"), ("type", "orders")]),
        ("list", [("dkey", "-9223372036854775808"), ("type", "orders")]),
    ])]),
    "doc_save_transactional": Request([
        Action("save-document", [("transactional", "TRUE")], [("orders", []), ("orders", [("dkey", "")])]),
        Action("save-document", [("transactional", "true"), ("opt-roles", "3")], [("orders", [])]),
    ]),
    "doc_save_envelope_id": Request([
        Action("save-document", [("envelope", "true"), ("id", "1\"<")], [("orders", [("dkey", "1")])]),
        Action("save-document", [("envelope", "true")], [("Orders", [("dkey", "1\"")]), ("b", [("dkey", "a")])]),
    ]),
    "doc_erase_admin": Request([
        Action("erase-document", [], [("item", [("type", "orders"), ("pdk", "1")])]),
        Action("remove-document", [], [("item", [("type", "orders"), ("pdk", "3")])]),
    ]),
    "doc_erase_clerk": Request([
        Action("erase-document", [], [("item", [("type", "orders"), ("pdk", "1")])]),
        Action("remove-document"),
    ], user=CLERK),
    "doc_erase_modes": Request([
        Action("erase-document", [("note", "a&amp;")], [("item", [("type", "orders"), ("pdk", "5")])]),
        Action("remove-document", [("test", "only"), ("test-where", "history")],
               [("item", [("type", "orders"), ("pdk", "5")])]),
        Action("remove-document", [("test", "TRUE")], [("item", [("type", "orders"), ("pdk", "5")])]),
    ], erase=Erase(kind=1, references=1)),
    "doc_erase_edges": Request([
        Action("remove-document", [("test", "only"), ("test-where", "3")]),
        Action("erase-document", [], [("item", [("type", "orders"), ("pdk", "9223372036854775808")]),
                                      ("item", [("type", "orders"), ("pdk", "1")])]),
        Action("remove-document", [], [("item", [("type", "orders"), ("pdk", "-1")])]),
    ], erase=Erase(kind=3, trash=1, marks=(0, 1), listed=0)),
    "doc_erase_failing": Request([
        Action("erase-document", [], [("item", [("type", "orders"), ("pdk", "5")]),
                                      ("item", [("type", "<\"&"), ("pdk", "a<")])]),
    ], erase=Erase(failing="archive")),
    "doc_pseudo_two_conversions": Request([
        Action("save-pseudo-document", [], [("a1", []), ("a1", [])]),
        Action("get-pseudo-document", [("type", "<a")], [("document", [("type", "a&amp;")])]),
    ]),
    "doc_pseudo_failing_conversion": Request([
        Action("save-pseudo-document", [("opt-roles", "3")], [("a1", []), ("b", []), ("b", [])]),
    ], user=CLERK, opt_roles="1,2,3"),
    "oauth_test_granted": OAuthRequest([
        OAuthAction("oauth-test", [("type", "orders"), ("url", "<\""), ("client-id", "a&amp;"), ("code", "1")]),
    ], OAuthAnswer(1, refresh=1, lifetime=3600), user=CLERK),
    "oauth_test_refused": OAuthRequest([
        OAuthAction("oauth-test", [("code", "1"), ("refresh", "a<"), ("head-type", "Memory")]),
    ], OAuthAnswer(0)),
    "oauth_test_no_lifetime": OAuthRequest([
        OAuthAction("oauth-test", [("type", "\U0001F600"), ("body-pwd", "'"), ("client-secret", "&")]),
    ], OAuthAnswer(1)),
    "oauth_refresh_bearer": OAuthRequest([
        OAuthAction("refresh-bearer", [("profile", "ž&")]),
        OAuthAction("refresh-bearer"),
    ], OAuthAnswer(0)),
    "oauth_refresh_bearer_clerk": OAuthRequest([OAuthAction("refresh-bearer")], OAuthAnswer(0), user=CLERK),
}

if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                                "actions_request_fuzz")
    os.makedirs(folder, exist_ok=True)
    for name, seed in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(seed)
