<?xml version="1.0" encoding="UTF-8"?>
<!-- The fault of a failed service call, for every service without a
     soap-error.xsl of its own. Callers that sent JSON get a JSON object
     {"fault": {"code", "reason", "detail"}}; every other caller a SOAP 1.1
     fault. The input document is not read: the parameters say it all. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"
    xmlns:jsn="http://vantorel.org/actions/json" exclude-result-prefixes="soap jsn">
  <xsl:output method="xml" encoding="UTF-8" omit-xml-declaration="yes"/>

  <!-- "Sender" (the call was wrong) or "Receiver" (the server failed). -->
  <xsl:param name="Code" select="'Receiver'"/>
  <xsl:param name="Reason" select="'Service call failed.'"/>
  <xsl:param name="Detail" select="''"/>
  <!-- The format the call came in: soap, json, jsonrpc, jsonwsp, xml, ... -->
  <xsl:param name="protocolFormat" select="'unknown'"/>

  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="$protocolFormat = 'json' or $protocolFormat = 'jsonrpc' or $protocolFormat = 'jsonwsp'">
        <jsn:root type="object">
          <fault type="object">
            <code type="string"><xsl:value-of select="$Code"/></code>
            <reason type="string"><xsl:value-of select="$Reason"/></reason>
            <detail type="string"><xsl:value-of select="$Detail"/></detail>
          </fault>
        </jsn:root>
      </xsl:when>
      <xsl:otherwise>
        <soap:Envelope>
          <soap:Body>
            <soap:Fault>
              <faultcode>soap:<xsl:value-of select="$Code"/></faultcode>
              <faultstring><xsl:value-of select="$Reason"/></faultstring>
              <detail><xsl:value-of select="$Detail"/></detail>
            </soap:Fault>
          </soap:Body>
        </soap:Envelope>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
