<?xml version="1.0" encoding="UTF-8"?>
<!--
  The printed configuration (docs/printing.md). Input: a copy of the device
  template whose par elements carry value, address, min, max and
  configValues. Parameters: $columns (columns/column with name and caption),
  $currMenu, and for a shown recipe $strRecipe (" 12, 15,") and $recipe
  (recipe/par with ipa and the item's text). One table; its header row
  repeats on every printed page. Texts are always escaped.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <xsl:param name="columns"/>
  <xsl:param name="currMenu" select="0"/>
  <xsl:param name="strRecipe" select="''"/>
  <xsl:param name="recipe"/>

  <xsl:variable name="isRecipe" select="number($currMenu) &gt;= 50001 and string-length($strRecipe) &gt; 0"/>

  <xsl:template match="/">
    <html>
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=UTF-8"/>
        <title><xsl:value-of select="devicetemplate/deviceinfo/@caption"/></title>
      </head>
      <body>
        <h3><xsl:value-of select="devicetemplate/deviceinfo/@caption"/></h3>
        <table border="1" cellspacing="0" cellpadding="2" width="100%">
          <thead>
            <tr>
              <xsl:for-each select="$columns/column">
                <th align="left"><xsl:value-of select="@caption"/></th>
              </xsl:for-each>
            </tr>
          </thead>
          <tbody>
            <xsl:choose>
              <xsl:when test="$isRecipe">
                <xsl:apply-templates select="devicetemplate/deviceconfig/parameters/par[contains($strRecipe, concat(' ', @ipa, ','))]"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:apply-templates select="devicetemplate/deviceconfig/parameters/par"/>
              </xsl:otherwise>
            </xsl:choose>
          </tbody>
        </table>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="par">
    <xsl:variable name="par" select="."/>
    <tr>
      <xsl:for-each select="$columns/column">
        <td valign="top">
          <xsl:call-template name="cell">
            <xsl:with-param name="par" select="$par"/>
            <xsl:with-param name="name" select="@name"/>
          </xsl:call-template>
        </td>
      </xsl:for-each>
    </tr>
  </xsl:template>

  <xsl:template name="cell">
    <xsl:param name="par"/>
    <xsl:param name="name"/>
    <xsl:choose>
      <xsl:when test="$name = 'defval' and $isRecipe">
        <xsl:value-of select="$recipe/par[@ipa = $par/@ipa]"/>
      </xsl:when>
      <xsl:when test="$name = 'configValues'">
        <xsl:call-template name="lines">
          <xsl:with-param name="text" select="$par/@configValues"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="$name = 'configValuesCompact'">
        <xsl:call-template name="compact">
          <xsl:with-param name="text" select="$par/@configValues"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$par/@*[local-name() = $name]"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- "a = x &#10;b = y &#10;": one line each. -->
  <xsl:template name="lines">
    <xsl:param name="text"/>
    <xsl:if test="string-length(normalize-space($text)) &gt; 0">
      <xsl:choose>
        <xsl:when test="contains($text, '&amp;#10;')">
          <xsl:value-of select="normalize-space(substring-before($text, '&amp;#10;'))"/>
          <br/>
          <xsl:call-template name="lines">
            <xsl:with-param name="text" select="substring-after($text, '&amp;#10;')"/>
          </xsl:call-template>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="normalize-space($text)"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <!-- The same list on one line: "a = x; b = y". -->
  <xsl:template name="compact">
    <xsl:param name="text"/>
    <xsl:param name="first" select="true()"/>
    <xsl:if test="string-length(normalize-space($text)) &gt; 0">
      <xsl:if test="not($first)">; </xsl:if>
      <xsl:choose>
        <xsl:when test="contains($text, '&amp;#10;')">
          <xsl:value-of select="normalize-space(substring-before($text, '&amp;#10;'))"/>
          <xsl:call-template name="compact">
            <xsl:with-param name="text" select="substring-after($text, '&amp;#10;')"/>
            <xsl:with-param name="first" select="false()"/>
          </xsl:call-template>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="normalize-space($text)"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
