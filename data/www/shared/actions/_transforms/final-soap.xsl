<?xml version="1.0" encoding="UTF-8"?>
<!-- The answer of protocol calls: the actions reply (the "response" element
     the server wrote) as the body of a SOAP 1.1 envelope. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" exclude-result-prefixes="soap">
  <xsl:output method="xml" encoding="UTF-8" omit-xml-declaration="yes"/>

  <xsl:template match="/">
    <soap:Envelope>
      <soap:Body>
        <xsl:copy-of select="*"/>
      </soap:Body>
    </soap:Envelope>
  </xsl:template>
</xsl:stylesheet>
