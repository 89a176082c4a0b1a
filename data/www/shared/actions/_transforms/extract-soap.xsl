<?xml version="1.0" encoding="UTF-8"?>
<!-- The input of protocol calls: the actions request a call carries. A SOAP
     envelope (1.1 or 1.2) carries it as the first element of its body; any
     other document is the request itself. The request's child elements are
     the actions that run. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" omit-xml-declaration="yes"/>

  <xsl:template match="/">
    <xsl:variable name="envelope" select="*[local-name() = 'Envelope' and
        (namespace-uri() = 'http://schemas.xmlsoap.org/soap/envelope/' or
         namespace-uri() = 'http://www.w3.org/2003/05/soap-envelope')]"/>
    <xsl:choose>
      <xsl:when test="$envelope">
        <xsl:copy-of select="$envelope/*[local-name() = 'Body' and namespace-uri() = namespace-uri($envelope)]/*[1]"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:copy-of select="*"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
