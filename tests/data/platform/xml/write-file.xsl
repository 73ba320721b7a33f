<?xml version="1.0" encoding="UTF-8"?>
<!-- A hostile sheet: tries to write a file next to the output. -->
<xsl:stylesheet version="1.1" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:param name="target"/>
  <xsl:template match="/">
    <xsl:document href="{$target}" method="text">written</xsl:document>
    <done/>
  </xsl:template>
</xsl:stylesheet>
