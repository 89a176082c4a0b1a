"""Service folders for a live instance's web root: the four shared files of
the service API and the folders of the test services, as web-root paths to
contents, and the SQL rows that register the services. The live tests of
service calls and the service benchmark share them."""

kApi = "http://vantorel.org/actions/"
kSoapEnvelope = "http://schemas.xmlsoap.org/soap/envelope/"
kTransforms = "shared/actions/_transforms/"


def Stylesheet(body, parameters="", method="xml"):
    """A stylesheet with the service API's prefixes declared (and left out
    of its output) whose root template writes BODY."""
    return ('<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" '
            f'xmlns:http="{kApi}http" xmlns:jsn="{kApi}json" xmlns:xm="{kApi}xml" '
            'exclude-result-prefixes="http jsn xm">'
            f'<xsl:output method="{method}" omit-xml-declaration="yes"/>{parameters}'
            f'<xsl:template match="/">{body}</xsl:template></xsl:stylesheet>')


def JsnObject(members):
    """A jsn object of (name, type, XPath) members, each member's value
    taken from the input with xsl:value-of."""
    inner = "".join(f'<{name} type="{kind}"><xsl:value-of select="{path}"/></{name}>' for name, kind, path in members)
    return f'<jsn:root xmlns:jsn="{kApi}json" type="object">{inner}</jsn:root>'


# The fault template writes what it is given, and which template it is.
def FaultTemplate(by):
    return Stylesheet(
        f'<s:Envelope xmlns:s="{kSoapEnvelope}"><s:Body><s:Fault><faultcode><xsl:value-of select="$Code"/>'
        '</faultcode><faultstring><xsl:value-of select="$Reason"/></faultstring><detail>'
        '<xsl:value-of select="$Detail"/></detail><format><xsl:value-of select="$protocolFormat"/></format>'
        f'<by>{by}</by></s:Fault></s:Body></s:Envelope>',
        '<xsl:param name="Code"/><xsl:param name="Reason"/><xsl:param name="Detail"/>'
        '<xsl:param name="protocolFormat"/>')


# The shared input template of the protocol route turns <call kind="..."/>
# into an actions request; its output template shows what it was given.
kSharedFiles = {
    "extract-soap.xsl": Stylesheet(
        '<xsl:choose><xsl:when test="/call/@kind=\'error\'"><request status="error"/></xsl:when>'
        '<xsl:when test="/call/@kind=\'uuid\'"><request><uuid version="5" string="{/call/@name}"/></request>'
        '</xsl:when><xsl:otherwise><request/></xsl:otherwise></xsl:choose>'),
    "final-soap.xsl": Stylesheet(
        '<protocol-answer root="{name(/*)}" nodes="{count(/*/node())}"><xsl:copy-of select="/*/node()"/>'
        '</protocol-answer>'),
    "soap-error.xsl": FaultTemplate("shared"),
    "soap-unifault.xml": "<fault>shared</fault>",
}

# The input template of a JSON service: the call document is <call> with
# the members of the posted object as attributes (and a child: a call
# document of one bare tag counts as empty).
kJsonInput = Stylesheet('<call><xsl:for-each select="/http:root/jsn:root/*">'
                        '<xsl:attribute name="{name()}"><xsl:value-of select="."/></xsl:attribute>'
                        '</xsl:for-each><json/></call>')

# A send substep's template: a UUID named by the call's "a", the same
# actions request the benchmark posts to /solve for its reference.
kUuidRequest = '<request><uuid version="5" string="{/input/call/@a}"/></request>'
# The final template of the two-substep service: "a" from the call and the
# UUID from the send substep's reply.
kJsonAnswer = Stylesheet(JsnObject([("a", "number", "/input/call/@a"),
                                    ("id", "string", "/input/response/uuid/value/@uuid")]))


def Settings(steps, root="", head=""):
    """settings.mxl: ROOT the root's attributes, HEAD elements before the
    steps; STEPS is a list of steps, each a list of (attributes, inputs)
    substeps."""
    text = f"<service{root}>{head}"
    for step in steps:
        text += "<action-step>"
        for attributes, inputs in step:
            text += f"<substep {attributes}>" + "".join(f'<input from="{source}"/>' for source in inputs) + "</substep>"
        text += "</action-step>"
    return text + "</service>"


def TwoSubstepService():
    """The JSON service of two substeps: a send substep running uuid, then
    the final template writing a jsn answer."""
    return {
        "settings.mxl": Settings([[('temp="send.xsl" send="true"', ["0"]), ('temp="final.xsl"', ["0", "1-1"])]],
                                 ' verify-input-for="json"'),
        "extract-soap.xsl": kJsonInput,
        "send.xsl": Stylesheet(kUuidRequest),
        "final.xsl": kJsonAnswer,
    }


def FolderFiles(services):
    """Web-root paths to contents for the shared files and SERVICES (folder
    name to {file name: content})."""
    files = {kTransforms + name: content for name, content in kSharedFiles.items()}
    for folder, contents in services.items():
        for name, content in contents.items():
            files[f"{kTransforms}{folder}/{name}"] = content
    return files


def Registrations(names, first_key=1, owner=2):
    """An INSERT of x_action_registr rows open to everyone, written by the
    user OWNER: each name (a service name, or (name, folder)) in the folder
    of its own name."""
    rows = []
    for offset, entry in enumerate(names):
        name, folder = entry if isinstance(entry, tuple) else (entry, entry)
        key = first_key + offset
        rows.append(f"({key}, '{name}', '{folder}', NULL, NULL, true, 0, false, NULL, NULL, {owner}, false, false)")
    return ("INSERT INTO rt_xactrgs (pdk, head_name, sttn_trnfld, sttn_vldfrm, sttn_vldt, mtch_envsrv, mtch_prndid, "
            "mtch_rqrpdk, sttn_unusid, sttn_unrlid, xc_auth, xc_del, xc_arch) VALUES " + ", ".join(rows))


def NameUuid(text):
    """The version-5 UUID the uuid action makes of TEXT (SHA-1 of its
    UTF-16LE units), upper case."""
    import hashlib
    import uuid
    raw = bytearray(hashlib.sha1(text.encode("utf-16-le")).digest()[:16])
    raw[6] = (raw[6] & 0x0F) | 0x50
    raw[8] = (raw[8] & 0x3F) | 0x80
    return str(uuid.UUID(bytes=bytes(raw))).upper()
