<?xml version="1.0" encoding="UTF-8"?>
<!-- Lists the parameters with the chosen columns, the way the print sheet does. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>
  <xsl:param name="columns" select="/.."/>
  <xsl:param name="title" select="'untitled'"/>
  <xsl:template match="/">
    <xsl:value-of select="$title"/>
    <xsl:text>&#10;</xsl:text>
    <xsl:for-each select="devicetemplate/deviceconfig/parameters/par">
      <xsl:variable name="par" select="."/>
      <xsl:for-each select="$columns/column">
        <xsl:value-of select="@caption"/>=<xsl:value-of select="$par/@*[name() = current()/@name]"/>
        <xsl:text>;</xsl:text>
      </xsl:for-each>
      <xsl:text>&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
